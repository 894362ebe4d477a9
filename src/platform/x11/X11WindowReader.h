#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "host/core/DisplayRect.h"
#include "platform/x11/X11ClientWindow.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// Reads the facts of client windows in batches: every request of a batch goes out before the
// first answer is awaited, so a batch costs one round trip to the server, however many windows
// it holds. A guessed frame (the window manager's frame the window sat in last time) is asked
// about in the same batch; when the guess holds, the climb to the frame costs nothing more.
// Windows that vanish meanwhile are left out.
//
// One reader serves one batch on one thread.
class X11WindowReader {
public:
    // The pending requests of one window.
    struct Requests {
        xcb_window_t window = XCB_WINDOW_NONE;
        xcb_get_property_cookie_t netName, name, pid, wmClass, types, states, wmState, opacity;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_query_tree_cookie_t tree;
        xcb_window_t guessedFrame = XCB_WINDOW_NONE;
        xcb_get_geometry_cookie_t frameGeometry{};
        xcb_query_tree_cookie_t frameTree{};
    };

    // A window's facts and its parent in the tree (none for a child of the root).
    struct Received {
        X11ClientWindow facts;
        xcb_window_t parent = XCB_WINDOW_NONE;
    };

    explicit X11WindowReader(XcbConnection& connection) : x_(connection), c_(connection.get()) {}

    Requests send(xcb_window_t window, xcb_window_t guessedFrame);

    // The facts of a batch sent before, in its order, each with its outer frame.
    std::vector<Received> receive(const std::vector<Requests>& batch);

    // Forgets a batch whose answers are no longer wanted.
    void discard(const std::vector<Requests>& batch);

    std::optional<std::string> title(xcb_get_property_cookie_t netName, xcb_get_property_cookie_t name);
    std::optional<std::int32_t> pid(xcb_get_property_cookie_t cookie);
    std::optional<quillon::DisplayRect> frame(xcb_get_geometry_cookie_t geometry,
                                              xcb_translate_coordinates_cookie_t origin);
    bool iconic(xcb_get_property_cookie_t cookie);

    // Forgets the answer to one request.
    template <class Cookie>
    void discard(Cookie cookie) {
        xcb_discard_reply(c_, cookie.sequence);
    }

private:
    // A window on the way up from a client to its top-level ancestor.
    struct Climb {
        std::size_t index = 0;  // the client among the received
        xcb_window_t at = XCB_WINDOW_NONE;
    };

    std::optional<Received> receiveOne(const Requests& r, std::vector<Climb>& climbs, std::size_t index);
    void climb(std::vector<Received>& received, std::vector<Climb> climbs);

    XcbConnection& x_;
    xcb_connection_t* c_;
};

}  // namespace quillon::platform
