/*
 * Gives the team client its signed channel to the account service. The constructor checks the app
 * id and origin before storing anything. post writes the body once, keeps only the URL's encoded
 * path for signing, and hands SignedPost::send two closures: one builds the Vellicor-Key header
 * for each attempt, and one moves the shared server-clock offset when the service reports its own
 * time. header and signedTime read the same offset, so every signed time agrees.
 */
#include "vellicor/team/TeamTransport.h"

#include <boost/url/parse.hpp>

#include <stdexcept>

#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"

namespace vellicor {

TeamTransport::TeamTransport(std::string origin, std::string appId, std::shared_ptr<HttpSession> session,
                             runtime::WallNowMillis clock)
    : clock_(std::move(clock)) {
    Keyholes::validate(appId);
    // A null session is reported as std::invalid_argument rather than as a VellicorError, and only
    // after the origin check has passed.
    auto audience = homeAudience(origin);
    if (!audience) throw VellicorError("bad_request");
    if (!session) throw std::invalid_argument("TeamTransport needs a session");
    base_ = std::move(origin);
    audience_ = std::move(*audience);
    appId_ = std::move(appId);
    session_ = std::move(session);
}

std::int64_t TeamTransport::signedTime() {
    const auto now = clock_.now();
    if (!now) throw VellicorError("time_off");
    return *now;
}

std::int64_t TeamTransport::offset() { return clock_.offset(); }

void TeamTransport::useServerTime(std::int64_t now) { clock_.follow(now); }

runtime::Awaitable<SignedPost::Answer> TeamTransport::post(std::string route, nlohmann::json body, PrivateKey key,
                                                           std::optional<std::string> nonce) {
    // nlohmann::json keeps object members in a std::map, so every object is written with its
    // members in ascending order, compactly; a text that is not UTF-8 throws the writer's error.
    std::string bodyText = body.dump();
    const std::string url = SignedPost::routeUrl(base_, route);
    const std::string keyText = Keyholes::publicKeyText(key.publicKey());
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw VellicorError("bad_request");
    // The encoded path alone: a query the base may carry is not part of what is signed.
    const std::string pathLine(parsed->encoded_path());

    // The time, and the nonce when none is given, are taken inside the closure, so a retry signs
    // with the corrected clock. Any exception from signing is reported as "key_missing".
    SignedPost::Sign sign = [this, key, keyText, pathLine, bodyText, nonce]() {
        const std::int64_t time = signedTime();
        const std::string n = nonce ? *nonce : Keyholes::newNonce();
        const auto text = Keyholes::requestText(appId_, keyText, "POST", pathLine, bodyText, audience_, time, n);
        std::string signature;
        try {
            signature = Keyholes::sign(text, key);
        } catch (...) {
            throw VellicorError("key_missing");
        }
        return Keyholes::headerValue(keyText, time, n, signature);
    };
    SignedPost::Correct correct = [this](std::int64_t now) { return clock_.follow(now); };
    // bodyText can be moved here because the closure above already holds its own copy.
    auto sending = SignedPost::send(session_, url, std::move(bodyText), std::move(sign), std::move(correct));
    co_return co_await std::move(sending);
}

std::optional<std::string> TeamTransport::header(const PrivateKey& key, std::string_view method, std::string_view url,
                                                 std::string_view body) {
    return SignedPost::headerFor(appId_, audience_, key, method, url, body, clock_);
}

}  // namespace vellicor
