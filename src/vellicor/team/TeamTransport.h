#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/P256PrivateKey.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/ServerClock.h"
#include "vellicor/keys/SignedPost.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

// How the team client reaches the account service: JSON POSTs under the base URL, signed with
// whichever P-256 key the operation names (a team key, a key just made, a recovery key) in the
// `Vellicor-Key` header, bodies written with sorted keys, and the service's clock followed
// through one offset. Differs from the registry client in that the caller may fix the request
// nonce (kept on the retry), the path line is the encoded path alone, a URL that cannot be
// split is "bad_request" and a failed signature "key_missing".
//
// Thread-safe: only the server clock's offset is shared, under its own lock, which is never held
// across a network wait, so any number of requests may be under way at once.
class TeamTransport {
public:
    using PrivateKey = crypto::P256PrivateKey;

    // "bad_request" for an app id that fails the registry's rule or an origin without an
    // audience. `session` must not follow redirects (the HttpSession contract).
    TeamTransport(std::string origin, std::string appId, std::shared_ptr<HttpSession> session,
                  runtime::WallNowMillis clock);

    const std::string& base() const { return base_; }
    const std::string& audience() const { return audience_; }
    const std::string& appId() const { return appId_; }
    const std::shared_ptr<HttpSession>& session() const { return session_; }

    // One signed POST of `body` to `route` under the base, with the given request nonce or a
    // fresh one per attempt. The failures of SignedPost, plus "bad_request", "key_missing" and
    // the JSON writer's own error for a body that cannot be written.
    runtime::Awaitable<SignedPost::Answer> post(std::string route, nlohmann::json body, PrivateKey key,
                                                std::optional<std::string> nonce);

    // The header value for a request the caller sends itself to a URL at this origin; none on
    // an origin mismatch, a URL that cannot be split or a signing failure.
    std::optional<std::string> header(const PrivateKey& key, std::string_view method, std::string_view url,
                                      std::string_view body);

    // offset = now - local clock; a time whose offset does not fit 64 bits is ignored.
    void useServerTime(std::int64_t now);

    // The local clock plus the offset: every signed time (headers, Add records). "time_off"
    // when the sum leaves the 64-bit range.
    std::int64_t signedTime();

    std::int64_t offset();

private:
    std::string base_;
    std::string audience_;
    std::string appId_;
    std::shared_ptr<HttpSession> session_;
    ServerClock clock_;
};

// Reads a 2xx answer as `Record` (Record::fromJson); "bad_response" with the status otherwise.
template <class Record>
Record readAnswer(const SignedPost::Answer& answer) {
    auto record = Record::fromJson(answer.body);
    if (!record) throw VellicorError("bad_response", answer.status);
    return std::move(*record);
}

}  // namespace vellicor
