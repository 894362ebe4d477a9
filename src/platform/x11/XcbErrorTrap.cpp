/*
 * Resolves the checked requests' cookies in the order they were watched: check waits on each,
 * keeps only the first error's fields and frees every error; the destructor discards any cookie
 * never checked.
 */
#include "platform/x11/XcbErrorTrap.h"

#include <cstdlib>

namespace quillon::platform {

XcbErrorTrap::~XcbErrorTrap() {
    for (const auto& cookie : cookies_) xcb_discard_reply(connection_, cookie.sequence);
}

std::optional<XcbErrorTrap::Error> XcbErrorTrap::check() {
    std::optional<Error> first;
    for (const auto& cookie : cookies_) {
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        if (error == nullptr) continue;
        // The fields are copied out first, since xcb hands the caller a malloc'd error that is
        // freed on the next line.
        if (!first) first = Error{error->error_code, error->major_code, error->minor_code, error->resource_id};
        std::free(error);
    }
    cookies_.clear();
    return first;
}

}  // namespace quillon::platform
