#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/P256PrivateKey.h"
#include "runtime/Asio.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/ServerClock.h"

namespace vellicor {

// The exchange every signed request of the account clients shares: a JSON POST carrying the
// `Vellicor-Key` header, at most one more attempt after a 401 "time_off" answer that brings the
// service's time, and the service's failures as VellicorErrors:
//   "network"       no answer at all (the transport's cause is dropped)
//   "bad_response"  an answer that is no HTTP answer (status 0), or a 2xx body that is not JSON
//                   (with the status)
//   the error body's "error", or "internal" without one, with the status of any other answer.
struct SignedPost {
    struct Answer {
        long status = 0;
        nlohmann::json body;  // the 2xx body as a JSON document
    };

    // Gives the header value for one attempt; called again, after the correction, for the retry.
    // What it throws passes through unchanged.
    using Sign = std::function<std::string()>;
    // Takes the service's "now" from a "time_off" answer; false when it cannot be used, which
    // ends the call with that answer's failure.
    using Correct = std::function<bool(std::int64_t)>;

    // `body` is sent as it is on both attempts, so both carry the same body hash.
    static runtime::Awaitable<Answer> send(std::shared_ptr<HttpSession> session, std::string url, std::string body,
                                           Sign sign, Correct correct);

    // `base` with `route` appended as further path components, exactly one "/" between them.
    // "bad_request" when `base` is not a URL.
    static std::string routeUrl(const std::string& base, std::string_view route);

    // The path line of a header signed for a request the caller sends itself: the URL's
    // percent-encoded path ("/" when it is empty) and, when the URL has a query (even an empty
    // one), "?" and the percent-encoded query. None when the text is not a URL.
    static std::optional<std::string> requestTarget(std::string_view url);

    // The header value for a request the caller sends itself with exactly this method (upper-
    // cased here), URL and body, signed with `key` at the clock's time: none when the URL's
    // origin is not `audience`, the URL cannot be split, the time leaves the 64-bit range or
    // signing fails. Never throws.
    static std::optional<std::string> headerFor(std::string_view appId, std::string_view audience,
                                                const crypto::P256PrivateKey& key, std::string_view method,
                                                std::string_view url, std::string_view body, ServerClock& clock);
};

}  // namespace vellicor
