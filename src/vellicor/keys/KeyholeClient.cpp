/*
 * Implements the signed-request client. The constructor checks the app id and derives the audience
 * from the origin. Each registry operation builds a JSON body and goes through post, which hands
 * SignedPost a signing closure and a clock-correction closure; the answer is then read into a
 * record or refused as "bad_response". Keys come from the stored device key, loaded under the
 * DeviceKeys lock, or from a SigningFunction that first checks the key's public key text. The
 * ServerClock is shared by header, useServerTime and post's correction.
 */
#include "vellicor/keys/KeyholeClient.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/SignedPost.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

const std::string kEmptyBody = "{}";

}  // namespace

std::optional<std::string> homeAudience(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    const auto& url = *parsed;
    if (!url.has_scheme()) return std::nullopt;
    const auto scheme = lower(url.scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!url.has_authority()) return std::nullopt;
    std::string host = lower(url.host_address());
    if (host.empty()) return std::nullopt;
    // An IPv6 literal is put back in brackets so its colons cannot be mistaken for the port
    // separator.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string out = scheme + "://" + host;
    if (url.has_port() && !url.port().empty()) {
        const auto port = url.port_number();
        const bool isDefault = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
        if (!isDefault) out += ":" + std::to_string(port);
    }
    return out;
}

KeyholeClient::KeyholeClient(std::string origin, std::string appId, std::shared_ptr<DeviceKeys> keys,
                             std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock)
    : clock_(std::move(clock)) {
    // A bad app id and an origin without an audience both give "bad_request"; missing keys or
    // session give std::invalid_argument instead.
    Keyholes::validate(appId);
    auto audience = homeAudience(origin);
    if (!audience) throw VellicorError("bad_request");
    if (!keys || !session) throw std::invalid_argument("KeyholeClient needs keys and a session");
    base_ = std::move(origin);
    audience_ = std::move(*audience);
    appId_ = std::move(appId);
    keys_ = std::move(keys);
    session_ = std::move(session);
}

// Any failure to read the key or to sign becomes none.
std::optional<std::string> KeyholeClient::header(std::string_view method, std::string_view url, std::string_view body) {
    try {
        const auto key = keys_->privateKey();
        return header(method, url, body, key);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> KeyholeClient::header(std::string_view method, std::string_view url, std::string_view body,
                                                 const PrivateKey& key) {
    return SignedPost::headerFor(appId_, audience_, key, method, url, body, clock_);
}

void KeyholeClient::useServerTime(std::int64_t now) { clock_.follow(now); }

// The lock is held only for the load; without a stored record the result is "key_missing".
KeyholeClient::PrivateKey KeyholeClient::storedKey() {
    std::optional<DeviceKeys::Stored> stored;
    {
        // A store failure is passed on as it is (for the secret store, "keychain" with its
        // status) rather than as "key_missing": the key may well be there.
        std::lock_guard guard(keys_->lock());
        stored = keys_->load();
    }
    if (!stored) throw VellicorError("key_missing");
    return std::move(stored->key);
}

KeyholeClient::SigningFunction KeyholeClient::requireKey(std::string key) const {
    auto keys = keys_;
    // The closure holds its own shared_ptr to the keys and a copy of the expected text, so it does
    // not depend on the client.
    return [keys, key]() {
        auto stored = keys->privateKey();
        if (Keyholes::publicKeyText(stored.publicKey()) != key) throw VellicorError("account_changed");
        return stored;
    };
}

runtime::Awaitable<KeyholeClient::Answer> KeyholeClient::post(std::string path, std::string body,
                                                              SigningFunction signing) {
    const std::string url = SignedPost::routeUrl(base_, path);
    // SignedPost calls this at each send, including the resend after a "time_off" correction, so
    // every attempt reads the key and builds its header again with the current clock. It captures
    // `this`, so the client must outlive the awaitable.
    SignedPost::Sign sign = [this, url, body, signing]() {
        const PrivateKey key = signing ? signing() : storedKey();
        auto value = header("POST", url, body, key);
        // header gives none when the URL is not at this origin or signing fails; here both become
        // "key_missing".
        if (!value) throw VellicorError("key_missing");
        return std::move(*value);
    };
    SignedPost::Correct correct = [this](std::int64_t now) { return clock_.follow(now); };
    auto sending = SignedPost::send(session_, url, body, std::move(sign), std::move(correct));
    co_return co_await std::move(sending);
}

namespace {

// A body that does not read as the record throws "bad_response" carrying the answer's status.
template <class Record>
Record readRecord(const KeyholeClient::Answer& answer) {
    auto record = Record::fromJson(answer.body);
    if (!record) throw VellicorError("bad_response", answer.status);
    return std::move(*record);
}

}  // namespace

runtime::Awaitable<KeyholeEntry> KeyholeClient::start() {
    nlohmann::ordered_json body = {{"role", "parent"}};
    auto posting = post("keys/start", body.dump());
    auto answer = co_await std::move(posting);
    co_return readRecord<KeyholeEntry>(answer);
}

runtime::Awaitable<KeyholeEntry> KeyholeClient::me() {
    auto posting = post("keys/me", kEmptyBody);
    auto answer = co_await std::move(posting);
    co_return readRecord<KeyholeEntry>(answer);
}

runtime::Awaitable<KeyholeRecovery> KeyholeClient::recovery(std::string key) {
    auto posting = post("keys/recovery", kEmptyBody, requireKey(std::move(key)));
    auto answer = co_await std::move(posting);
    co_return readRecord<KeyholeRecovery>(answer);
}

runtime::Awaitable<KeyholeEntry> KeyholeClient::recover(KeyholeRecovery snapshot, std::string key, std::string provider,
                                                        std::string subject) {
    auto keys = keys_;
    // The key is the one bound to provider and subject, not the stored device key; no such key and
    // a key with another public key text both give "account_changed".
    SigningFunction signing = [keys, key, provider, subject]() {
        auto stored = keys->privateKey(provider, subject);
        if (!stored || Keyholes::publicKeyText(stored->publicKey()) != key) throw VellicorError("account_changed");
        return std::move(*stored);
    };
    auto posting = post("keys/recover", snapshot.recoverBody().dump(), std::move(signing));
    auto answer = co_await std::move(posting);
    co_return readRecord<KeyholeEntry>(answer);
}

runtime::Awaitable<KeyholeEntry> KeyholeClient::sendAdd(Add add) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["add"] = add.toJson();
    auto posting = post("keys/accept", body.dump());
    auto answer = co_await std::move(posting);
    co_return readRecord<KeyholeEntry>(answer);
}

runtime::Awaitable<void> KeyholeClient::admit(Add add, AdmitConsent consent) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["add"] = add.toJson();
    body["consent"] = consent.toJson();
    auto posting = post("keys/admit", body.dump());
    co_await std::move(posting);  // any JSON document is accepted and ignored
}

runtime::Awaitable<std::int64_t> KeyholeClient::signOutOthers() {
    auto posting = post("keys/others", kEmptyBody);
    auto answer = co_await std::move(posting);
    // "removed" must be a JSON integer that fits int64; a missing, null or other-typed member, or
    // a body that is not an object, falls through to "bad_response".
    try {
        co_return jsonread::int64Member(answer.body, "removed");
    } catch (const std::invalid_argument&) {
    }
    throw VellicorError("bad_response", answer.status);
}

// The lock is released before the request, since signing through storedKey takes the same lock.
runtime::Awaitable<void> KeyholeClient::leave() {
    {
        std::lock_guard guard(keys_->lock());
        if (!keys_->load()) co_return;
    }
    // The request's error is held so that the key is still dropped before it is rethrown.
    std::exception_ptr postError;
    try {
        auto posting = post("keys/leave", kEmptyBody);
        co_await std::move(posting);
    } catch (...) {
        postError = std::current_exception();
    }
    // Signing out forgets the key even when the service did not hear it: a key kept for an
    // account the user left would still speak for this device. The stale registry entry can
    // be removed from the account's other devices.
    {
        std::lock_guard guard(keys_->lock());
        keys_->drop();
    }
    if (postError) std::rethrow_exception(postError);
}

}  // namespace vellicor
