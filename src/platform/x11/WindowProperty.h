#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <xcb/xcb.h>

#include "platform/x11/XcbReply.h"

namespace quillon::platform {

// One property of a window read as items of T: std::uint8_t or char for format 8,
// std::uint16_t for 16, std::uint32_t for 32 (atoms, windows, cardinals). A property that is
// absent, of another format, or longer than asked for reads as invalid with no items, so a
// client that stores garbage is never trusted.
template <class T>
class WindowProperty {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

public:
    // The longest property read, in 32-bit units (256 KiB).
    static constexpr std::uint32_t kMaxUnits = 1u << 16;

    // Sends the request; read the answer with the constructor below. `type` filters on the
    // server: a property of another type then comes back without data.
    static xcb_get_property_cookie_t request(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
        return xcb_get_property(connection, 0, window, property, type, 0, kMaxUnits);
    }

    WindowProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
        : reply_(waitReply(connection, xcb_get_property_reply, cookie)) {}

    WindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                   xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
        : WindowProperty(connection, request(connection, window, property, type)) {}

    bool isValid() const noexcept {
        return reply_ && reply_->type != XCB_ATOM_NONE && reply_->format == 8 * sizeof(T) && reply_->bytes_after == 0;
    }

    // The property's actual type; XCB_ATOM_NONE when it is absent or could not be read.
    xcb_atom_t type() const noexcept { return reply_ ? reply_->type : xcb_atom_t{XCB_ATOM_NONE}; }

    bool hasType(xcb_atom_t expected) const noexcept { return isValid() && type() == expected; }

    std::span<const T> values() const noexcept {
        if (!isValid()) return {};
        const auto* data = static_cast<const T*>(xcb_get_property_value(reply_.get()));
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply_.get())) / sizeof(T);
        return {data, count};
    }

    // Format-8 data as bytes of text (not necessarily UTF-8).
    std::string_view bytes() const noexcept requires(sizeof(T) == 1) {
        const auto v = values();
        return {reinterpret_cast<const char*>(v.data()), v.size()};
    }

private:
    XcbReply<xcb_get_property_reply_t> reply_;
};

}  // namespace quillon::platform
