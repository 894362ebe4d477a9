#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/input/WindowStack.h"
#include "platform/x11/X11ClientWindows.h"

namespace quillon::platform {

// Who is in front and what covers what, as an EWMH window manager publishes it: the frontmost
// application is the owner (_NET_WM_PID) of _NET_ACTIVE_WINDOW, and the on-screen list is
// _NET_CLIENT_LIST_STACKING, front to back, without minimised and unmapped windows. A row's
// bounds are those of the frame the window manager put around the window, so a title bar laid
// over the target counts as a cover, and a window the window manager is still growing back
// from its icon covers only what it covers yet; its layer comes from the window type and state
// (X11WindowLayer), its alpha from _NET_WM_WINDOW_OPACITY (1 when unset: X windows are
// opaque unless a compositor is told otherwise). Override-redirect windows (menus, tooltips)
// are no rows; the hit test finds them.
//
// Safe from any thread; every call waits for the X server.
class X11WindowStack : public WindowStack {
public:
    explicit X11WindowStack(std::shared_ptr<X11ClientWindows> windows);

    std::optional<std::int32_t> frontmostPID() override;
    std::optional<std::vector<WindowListRow>> onScreenWindows() override;

private:
    std::shared_ptr<X11ClientWindows> windows_;
};

}  // namespace quillon::platform
