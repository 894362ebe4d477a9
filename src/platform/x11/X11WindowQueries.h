#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "host/input/WindowQueries.h"
#include "platform/x11/X11ClientWindows.h"

namespace quillon::platform {

// The input checks' window reads on X11, where an element is a window of the window tree (its
// id is the handle). The element at a point is the deepest mapped window there, found by
// translating the point down from the root; an element's window is the client window it lies
// in (the nearest ancestor, itself included, that carries the ICCCM WM_STATE a window manager
// puts on the windows it manages); its parent is its parent in the tree. Keyboard focus is the
// server's input focus: an application's focused window and element exist only while the
// input focus lies in one of its client windows, since X has no per-application focus.
// Windows that vanish while they are read answer `failure`; a broken connection answers
// `cannotComplete`.
//
// The catalog pairs each listed window with one of these same client windows, so the two
// sides agree on what a window is. Safe from any thread; every call waits for the X server.
class X11WindowQueries : public WindowQueries {
public:
    explicit X11WindowQueries(std::shared_ptr<X11ClientWindows> windows);

    ElementRead elementAt(DisplayPoint point) override;
    ElementRead windowOf(AccessibilityElement element) override;
    ElementRead parentOf(AccessibilityElement element) override;
    ElementRead focusedWindow(std::int32_t pid) override;
    ElementRead focusedElement(std::int32_t pid) override;
    WindowList windows(std::int32_t pid) override;
    std::optional<std::string> title(AccessibilityElement window) override;
    std::optional<DisplayRect> frame(AccessibilityElement element) override;
    bool minimized(AccessibilityElement window) override;

    // Bound of every walk through the tree, so a deep or changing tree cannot hang a read.
    static constexpr int kMaxDepth = 64;

private:
    // The client window that holds `window`.
    ElementRead clientOf(xcb_window_t window);
    // The input focus when it lies in a client window of `pid`: the focus window itself
    // (`element` true) or its client window.
    ElementRead focusOf(std::int32_t pid, bool element);

    std::shared_ptr<X11ClientWindows> windows_;
    // The windows the last hit test walked through below the root: the next one asks about
    // them all at once, since the pointer mostly stays over the same windows.
    std::mutex lastHitMutex_;
    std::vector<xcb_window_t> lastHit_;
};

}  // namespace quillon::platform
