#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <xcb/xcb.h>

#include "host/core/DisplayRect.h"

namespace quillon::platform {

// What the host reads of one window the window manager manages. Anything the client did not
// set, or set with the wrong type or format, is absent.
struct X11ClientWindow {
    xcb_window_t window = XCB_WINDOW_NONE;
    std::optional<std::string> title;  // _NET_WM_NAME, else WM_NAME; always valid UTF-8
    std::optional<std::int32_t> pid;   // _NET_WM_PID when it is a positive process id
    std::string instanceName;          // WM_CLASS, first part
    std::string className;             // WM_CLASS, second part
    std::int64_t layer = 0;            // X11WindowLayer of its type and state
    bool viewable = false;             // mapped, and every ancestor mapped
    bool hidden = false;               // _NET_WM_STATE_HIDDEN: minimised or on another desktop
    bool iconic = false;               // WM_STATE IconicState: minimised by the ICCCM's account
    quillon::DisplayRect frame;        // the client area in root coordinates
    // _NET_WM_WINDOW_OPACITY as a fraction; none when unset (the window is opaque).
    std::optional<double> opacity;
    // Where the window is on screen with the frame the window manager put around it (its
    // top-level ancestor's extent, border included); the client area when it has no frame.
    quillon::DisplayRect outerFrame;

    bool minimized() const { return hidden || iconic; }
};

}  // namespace quillon::platform
