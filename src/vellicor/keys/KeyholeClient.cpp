#include "vellicor/keys/KeyholeClient.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "crypto/Sha256.h"
#include "runtime/Asio.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The error body of a non-2xx answer: {"error": text, "now"?: integer}.
struct ErrorBody {
    std::string error;
    std::optional<std::int64_t> now;
};

std::optional<ErrorBody> readErrorBody(const std::string& text) {
    try {
        const auto j = nlohmann::json::parse(text);
        ErrorBody body;
        body.error = jsonread::textMember(j, "error");
        auto now = j.find("now");
        if (now != j.end() && !now->is_null()) body.now = jsonread::int64(*now);
        return body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `base` with `path` appended as further path components, one "/" between them.
std::string appendPath(const std::string& base, std::string_view path) {
    auto parsed = boost::urls::parse_uri(base);
    if (!parsed) throw VellicorError("bad_request");
    boost::urls::url url(*parsed);
    std::string p(url.encoded_path());
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(path);
    url.set_encoded_path(p);
    return std::string(url.buffer());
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
    Keyholes::validate(appId);
    auto audience = homeAudience(origin);
    if (!audience) throw VellicorError("bad_request");
    if (!keys || !session || !clock_) throw std::invalid_argument("KeyholeClient needs keys, a session and a clock");
    base_ = std::move(origin);
    audience_ = std::move(*audience);
    appId_ = std::move(appId);
    keys_ = std::move(keys);
    session_ = std::move(session);
}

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
    try {
        const auto audience = homeAudience(url);
        if (!audience || *audience != audience_) return std::nullopt;
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed) return std::nullopt;
        std::string target(parsed->encoded_path());
        if (target.empty()) target = "/";
        if (parsed->has_query()) target.append("?").append(parsed->encoded_query());

        const auto keyText = Keyholes::publicKeyText(key.publicKey());
        const std::int64_t local = clock_();
        std::int64_t offset;
        {
            std::lock_guard guard(lock_);
            offset = offset_;
        }
        std::int64_t time;
        if (__builtin_add_overflow(local, offset, &time)) return std::nullopt;
        const auto nonce = Keyholes::newNonce();
        const auto bodyHash = Binding::b64u(crypto::Sha256::digest(body));

        std::string methodUpper(method);
        std::transform(methodUpper.begin(), methodUpper.end(), methodUpper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        const std::string timeText = std::to_string(time);
        std::string text;
        text.append("vck1\nreq\n").append(appId_).append("\n");
        text.append(keyText).append("\n");
        text.append(methodUpper).append("\n");
        text.append(target).append("\n");
        text.append(bodyHash).append("\n");
        text.append(audience_).append("\n");
        text.append(timeText).append("\n");
        text.append(nonce);
        const auto signature = Keyholes::sign(text, key);
        return "v1 k=" + keyText + " t=" + timeText + " n=" + nonce + " s=" + signature;
    } catch (...) {
        return std::nullopt;
    }
}

bool KeyholeClient::setServerTime(std::int64_t now) {
    std::lock_guard guard(lock_);
    std::int64_t offset;
    if (__builtin_sub_overflow(now, clock_(), &offset)) return false;
    offset_ = offset;
    return true;
}

void KeyholeClient::useServerTime(std::int64_t now) { setServerTime(now); }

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
    return [keys, key]() {
        auto stored = keys->privateKey();
        if (Keyholes::publicKeyText(stored.publicKey()) != key) throw VellicorError("account_changed");
        return stored;
    };
}

runtime::Awaitable<KeyholeClient::Answer> KeyholeClient::post(std::string path, std::string body,
                                                              SigningFunction signing) {
    const std::string url = appendPath(base_, path);
    bool firstAttempt = true;
    for (;;) {
        const PrivateKey key = signing ? signing() : storedKey();
        auto value = header("POST", url, body, key);
        if (!value) throw VellicorError("key_missing");

        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}, {"Vellicor-Key", *value}};
        request.body = body;
        request.timeout = std::chrono::seconds(60);

        std::optional<HttpResponse> response;
        try {
            auto sending = session_->send(std::move(request));
            response = co_await std::move(sending);
        } catch (...) {
            // No answer, for whatever reason (a cancelled call included): the cause is dropped.
        }
        if (!response) throw VellicorError("network");
        const long status = response->status;
        if (status < 100 || status > 599) throw VellicorError("bad_response");

        if (status >= 200 && status <= 299) {
            Answer answer;
            answer.status = status;
            try {
                answer.body = nlohmann::json::parse(response->body);
            } catch (const std::exception&) {
                throw VellicorError("bad_response", status);
            }
            co_return answer;
        }

        const auto error = readErrorBody(response->body);
        if (firstAttempt && status == 401 && error && error->error == "time_off" && error->now &&
            setServerTime(*error->now)) {
            firstAttempt = false;
            continue;
        }
        throw VellicorError(error ? error->error : "internal", status);
    }
}

namespace {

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
    try {
        co_return jsonread::int64Member(answer.body, "removed");
    } catch (const std::invalid_argument&) {
    }
    throw VellicorError("bad_response", answer.status);
}

runtime::Awaitable<void> KeyholeClient::leave() {
    {
        std::lock_guard guard(keys_->lock());
        if (!keys_->load()) co_return;
    }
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
