#pragma once

#include <stop_token>

#include "runtime/BlockingPool.h"
#include "vellicor/keys/HttpSession.h"

namespace quillon::platform {

// HttpSession over libcurl. Each exchange runs on the blocking pool; cancelling the awaiting
// coroutine wakes the transfer at once and aborts it. Redirects are never followed (a 3xx comes
// back as the response), no cookie engine, only http and https, the request's time-out bounds
// the whole exchange, and a body over the request's bound ends it while it is being received.
class CurlHttpSession final : public vellicor::HttpSession {
public:
    // `pool` runs the exchanges and must outlive the session.
    explicit CurlHttpSession(runtime::BlockingPool& pool);

    runtime::Awaitable<vellicor::HttpResponse> send(vellicor::HttpRequest request) override;

    // The blocking exchange. Throws vellicor::HttpTransportError when no complete answer came,
    // runtime::Cancelled when `stop` was requested.
    static vellicor::HttpResponse perform(const vellicor::HttpRequest& request, std::stop_token stop);

private:
    runtime::BlockingPool& pool_;
};

}  // namespace quillon::platform
