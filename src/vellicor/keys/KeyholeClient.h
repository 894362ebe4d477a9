#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/P256PrivateKey.h"
#include "runtime/Awaitable.h"
#include "runtime/Clock.h"
#include "vellicor/keys/Add.h"
#include "vellicor/keys/AdmitConsent.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/KeyholeRecovery.h"
#include "vellicor/keys/ServerClock.h"
#include "vellicor/keys/SignedPost.h"

namespace vellicor {

// The origin text of a URL: lower-case scheme, "://", lower-case host (an IPv6 literal in
// brackets) and ":" with the port unless it is the scheme's default. Only http and https URLs
// with a non-empty host have one.
std::optional<std::string> homeAudience(std::string_view url);

// The client of the account service's key endpoints (the keyhole registry). Every request is a
// signed JSON POST carrying the `Vellicor-Key` header; a 401 "time_off" answer with the
// service's "now" corrects the clock offset and the request is signed and sent once more.
class KeyholeClient {
public:
    using PrivateKey = crypto::P256PrivateKey;
    // Supplies the key a request is signed with; called before every send.
    using SigningFunction = std::function<PrivateKey()>;

    // Throws VellicorError "bad_request" for an invalid application id or an origin without an
    // audience. `session` must not follow redirects (the HttpSession contract); the composition
    // root passes the platform's session. `clock` gives milliseconds since 1970.
    KeyholeClient(std::string origin, std::string appId, std::shared_ptr<DeviceKeys> keys,
                  std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock = runtime::wallNowMillis);

    const std::string& base() const { return base_; }
    const std::string& audience() const { return audience_; }
    const std::string& appId() const { return appId_; }

    // The `Vellicor-Key` value for a request signed with the stored device key, or none when
    // there is no usable key, the URL is not at this client's origin or signing fails. Never
    // throws.
    std::optional<std::string> header(std::string_view method, std::string_view url, std::string_view body = {});

    // Sets the offset so later request times follow the service's clock.
    void useServerTime(std::int64_t now);

    // --- Registry operations ------------------------------------------------------------------
    runtime::Awaitable<KeyholeEntry> start();
    runtime::Awaitable<KeyholeEntry> me();
    // Signed only when the stored key's public key text is `key` ("account_changed" otherwise).
    runtime::Awaitable<KeyholeRecovery> recovery(std::string key);
    // Signed with the key bound to that account, which must have the public key text `key`.
    runtime::Awaitable<KeyholeEntry> recover(KeyholeRecovery snapshot, std::string key, std::string provider,
                                             std::string subject);
    runtime::Awaitable<KeyholeEntry> sendAdd(Add add);
    runtime::Awaitable<void> admit(Add add, AdmitConsent consent);
    runtime::Awaitable<std::int64_t> signOutOthers();
    // Posts "keys/leave" and then drops the device key whatever the answer; a failure to drop
    // comes first, then the request's failure. Without a stored key nothing is sent.
    runtime::Awaitable<void> leave();

    // --- Inside the package -------------------------------------------------------------------
    using Answer = SignedPost::Answer;

    // One signed POST of `body` (JSON text) to `path` under the base. Without a signing
    // function the stored device key signs. Errors are VellicorErrors (see the .cpp), except
    // those of the signing function, which pass through.
    runtime::Awaitable<Answer> post(std::string path, std::string body, SigningFunction signing = {});

    // A signing function that gives the stored key only when its public key text is `key`.
    SigningFunction requireKey(std::string key) const;

private:
    std::optional<std::string> header(std::string_view method, std::string_view url, std::string_view body,
                                      const PrivateKey& key);
    PrivateKey storedKey();

    std::string base_;
    std::string audience_;
    std::string appId_;
    std::shared_ptr<DeviceKeys> keys_;
    std::shared_ptr<HttpSession> session_;
    ServerClock clock_;
};

}  // namespace vellicor
