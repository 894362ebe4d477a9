#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "host/core/DisplayRect.h"
#include "platform/x11/X11ClientWindow.h"
#include "platform/x11/X11WindowReader.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// Reads the windows an EWMH window manager manages: its client list and, for a batch of
// windows at once (X11WindowReader), their names, process ids, classes, types, states and
// geometry. Windows that vanish while they are read are left out, never reported as errors.
//
// Every read asks the server afresh. What was found last time only decides what else is asked
// in the same round trip (the windows of the last stacking list, the frames they sat in, the
// process of the last active window); answers to guesses that no longer hold are dropped and
// asked for properly, so a guess can cost a round trip, never a wrong answer.
//
// Safe from any thread.
class X11ClientWindows {
public:
    explicit X11ClientWindows(std::shared_ptr<XcbConnection> connection);

    // The managed windows, front to back (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST);
    // none when the window manager publishes neither.
    std::optional<std::vector<xcb_window_t>> clientList();

    // The windows' facts in the given order.
    std::vector<X11ClientWindow> read(std::span<const xcb_window_t> windows);

    // clientList() and read() of it; none when there is no list.
    std::optional<std::vector<X11ClientWindow>> stack();

    // Only the process ids, in the given order; absent for windows without one.
    std::vector<std::optional<std::int32_t>> pids(std::span<const xcb_window_t> windows);

    // Single facts of one window, each read afresh; none (false) when the window is gone.
    std::optional<std::string> title(xcb_window_t window);
    std::optional<quillon::DisplayRect> frame(xcb_window_t window);
    std::optional<std::int32_t> pid(xcb_window_t window);
    bool minimized(xcb_window_t window);

    // The window the window manager calls active (_NET_ACTIVE_WINDOW); none when it names none.
    std::optional<xcb_window_t> activeWindow();
    // The process of the active window; none when there is none or it names no process.
    std::optional<std::int32_t> activePID();

    XcbConnection& connection() { return *connection_; }

private:
    // A batch for `windows`, each with the frame it sat in last time as a guess.
    std::vector<X11WindowReader::Requests> send(X11WindowReader& reader, std::span<const xcb_window_t> windows);
    // Its answers; remembers the frames for the next batch.
    std::vector<X11ClientWindow> receive(X11WindowReader& reader, const std::vector<X11WindowReader::Requests>& batch);
    std::optional<std::vector<xcb_window_t>> listOf(xcb_get_property_cookie_t cookie);

    std::shared_ptr<XcbConnection> connection_;

    std::mutex guessesMutex_;
    std::vector<xcb_window_t> lastStack_;
    std::map<xcb_window_t, xcb_window_t> lastParents_;
    xcb_window_t lastActive_ = XCB_WINDOW_NONE;
};

}  // namespace quillon::platform
