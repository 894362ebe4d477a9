#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "host/core/DisplayRect.h"
#include "platform/x11/X11ClientWindow.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// Reads the windows an EWMH window manager manages: its client list and, for a batch of
// windows at once (every request sent before the first answer is awaited), their names,
// process ids, classes, types, states and geometry. Windows that vanish while they are read
// are left out, never reported as errors. Safe from any thread.
class X11ClientWindows {
public:
    explicit X11ClientWindows(std::shared_ptr<XcbConnection> connection);

    // The managed windows, front to back (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST);
    // none when the window manager publishes neither.
    std::optional<std::vector<xcb_window_t>> clientList();

    // The windows' facts in the given order.
    std::vector<X11ClientWindow> read(std::span<const xcb_window_t> windows);

    // Only the process ids, in the given order; absent for windows without one.
    std::vector<std::optional<std::int32_t>> pids(std::span<const xcb_window_t> windows);

    std::optional<std::string> title(xcb_window_t window);
    std::optional<quillon::DisplayRect> frame(xcb_window_t window);

    XcbConnection& connection() { return *connection_; }

private:
    std::shared_ptr<XcbConnection> connection_;
};

}  // namespace quillon::platform
