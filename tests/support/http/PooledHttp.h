#pragma once

#include <cstddef>
#include <memory>

#include "platform/http/CurlHttpSession.h"
#include "runtime/BlockingPool.h"

namespace testsupport {

// The libcurl session for tests that talk to a fake server, with a blocking pool of its own that
// lives exactly as long as the session: the last holder of the session lets both go, the session
// first. (Header only; the test links quillon_http.)
inline std::shared_ptr<vellicor::HttpSession> pooledHttp(std::size_t threads = 2) {
    struct Owner {
        explicit Owner(std::size_t n) : pool(n), session(pool) {}
        runtime::BlockingPool pool;
        quillon::platform::CurlHttpSession session;
    };
    auto owner = std::make_shared<Owner>(threads);
    return std::shared_ptr<vellicor::HttpSession>(owner, &owner->session);
}

}  // namespace testsupport
