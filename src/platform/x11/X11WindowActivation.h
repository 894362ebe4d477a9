#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <xcb/xcb.h>

#include "host/input/WindowActivation.h"
#include "platform/x11/X11ClientWindows.h"

namespace quillon::platform {

// Brings windows to the front by asking the window manager, as a pager does (EWMH source
// indication 2, which window managers obey without their focus-stealing checks): an
// application comes to the front through _NET_ACTIVE_WINDOW on its frontmost window, a window
// is raised and given the keyboard focus through _NET_ACTIVE_WINDOW and _NET_RESTACK_WINDOW,
// and a minimised window is restored by a map request (ICCCM) before it is activated. The
// window manager carries these out in its own time; the callers read the outcome back.
//
// Safe from any thread; every call waits for the X server.
class X11WindowActivation : public WindowActivation {
public:
    explicit X11WindowActivation(std::shared_ptr<X11ClientWindows> windows);

    bool activateApplication(std::int32_t pid) override;
    AccessibilityStatus restore(AccessibilityElement window) override;
    AccessibilityStatus raise(AccessibilityElement window) override;

private:
    // `failure` when the window is gone (or no window of this server), success otherwise.
    AccessibilityStatus exists(AccessibilityElement element);
    void message(xcb_window_t window, const char* type, std::array<std::uint32_t, 5> data);
    void activate(xcb_window_t window);

    std::shared_ptr<X11ClientWindows> windows_;
};

}  // namespace quillon::platform
