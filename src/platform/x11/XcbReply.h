#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

#include <xcb/xcb.h>

namespace quillon::platform {

// The reply to one xcb request, or the X error that came instead, both freed with the object.
// A request whose window vanished answers with an error, never with a dead connection.
template <class Reply>
class XcbReply {
public:
    XcbReply() = default;
    XcbReply(Reply* reply, xcb_generic_error_t* error) : reply_(reply), error_(error) {}

    // Waits for the reply to `cookie` through its xcb_*_reply function.
    template <class Fetch, class Cookie>
    static XcbReply wait(xcb_connection_t* connection, Fetch fetch, Cookie cookie) {
        xcb_generic_error_t* error = nullptr;
        Reply* reply = fetch(connection, cookie, &error);
        return XcbReply(reply, error);
    }

    explicit operator bool() const noexcept { return reply_ != nullptr; }
    Reply* get() const noexcept { return reply_.get(); }
    Reply* operator->() const noexcept { return reply_.get(); }
    Reply& operator*() const noexcept { return *reply_; }

    // The X error code (BadWindow 3, BadMatch 8, ...) when the request failed; none when it
    // succeeded or the connection is gone.
    std::optional<std::uint8_t> errorCode() const {
        if (!error_) return std::nullopt;
        return error_->error_code;
    }

private:
    struct Free {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<Reply, Free> reply_;
    std::unique_ptr<xcb_generic_error_t, Free> error_;
};

// waitReply(connection, xcb_get_geometry_reply, xcb_get_geometry(connection, window)), the
// reply type taken from the fetch function.
template <class Fetch, class Cookie>
auto waitReply(xcb_connection_t* connection, Fetch fetch, Cookie cookie) {
    using Reply = std::remove_pointer_t<std::invoke_result_t<Fetch, xcb_connection_t*, Cookie, xcb_generic_error_t**>>;
    return XcbReply<Reply>::wait(connection, fetch, cookie);
}

}  // namespace quillon::platform
