#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace quillon::platform {

// Catches the X errors of requests sent with their *_checked variants, so a failure becomes
// an answer of the caller instead of an error event on the shared connection. Requests never
// checked are discarded when the trap goes away; their errors are dropped.
class XcbErrorTrap {
public:
    struct Error {
        std::uint8_t code = 0;         // BadWindow 3, BadMatch 8, BadAccess 10, ...
        std::uint8_t majorOpcode = 0;  // the failed request
        std::uint16_t minorOpcode = 0;
        std::uint32_t resource = 0;  // the id the server complained about
    };

    explicit XcbErrorTrap(xcb_connection_t* connection) : connection_(connection) {}
    ~XcbErrorTrap();
    XcbErrorTrap(const XcbErrorTrap&) = delete;
    XcbErrorTrap& operator=(const XcbErrorTrap&) = delete;

    void watch(xcb_void_cookie_t cookie) { cookies_.push_back(cookie); }

    // Waits for every watched request; the first error among them, none when all succeeded.
    // The watched list is empty afterwards.
    std::optional<Error> check();

private:
    xcb_connection_t* connection_;
    std::vector<xcb_void_cookie_t> cookies_;
};

}  // namespace quillon::platform
