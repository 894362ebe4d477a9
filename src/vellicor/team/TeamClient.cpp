/*
 * Builds the team client and carries out header signing, the enrolment request body and the team
 * data-key operations. Per-team device keys are read from `keys_`, through `offload` when inside a
 * coroutine. Signed requests go through `post` over `transport_`. `dataKeys` checks the service's
 * key list before it replaces the cached set in `dataKeyList_`, and `seal`, `open`, `reseal` and
 * `wipe` then work on that cached set.
 */
#include "vellicor/team/TeamClient.h"

#include <algorithm>

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/team/TeamCrypto.h"

namespace vellicor {

namespace {

// One element of the "team/key" answer, read strictly; its values are checked afterwards.
struct DataKeyAnswer {
    // One entry of the answer: the key's number and its text, which must later decode as canonical
    // base64url of exactly kKeySize bytes.
    struct Key {
        std::int64_t n = 0;
        std::string key;
    };
    std::vector<Key> keys;

    // Gives none when "keys" is not an array; any exception thrown while reading a member also
    // becomes none instead of propagating.
    static std::optional<DataKeyAnswer> fromJson(const nlohmann::json& value) {
        try {
            const auto& list = jsonread::member(value, "keys");
            if (!list.is_array()) return std::nullopt;
            DataKeyAnswer answer;
            for (const auto& k : list) {
                answer.keys.push_back({jsonread::int64Member(k, "n"), jsonread::textMember(k, "key")});
            }
            return answer;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

}  // namespace

std::shared_ptr<TeamClient> TeamClient::create(std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                                               std::shared_ptr<HttpSession> session, runtime::BlockingPool* pool,
                                               runtime::WallNowMillis clock) {
    // Passkey is private, so only create can reach the public constructor that make_shared needs,
    // which keeps every client inside a shared_ptr for shared_from_this.
    return std::make_shared<TeamClient>(Passkey{}, std::move(origin), std::move(appId), std::move(store),
                                        std::move(session), std::move(clock), pool);
}

TeamClient::TeamClient(Passkey, std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                       std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock, runtime::BlockingPool* pool)
    : transport_(std::move(origin), appId, std::move(session), std::move(clock)),
      keys_(std::move(store), appId),
      dataKeyList_(appId),
      pool_(pool) {}

std::optional<std::string> TeamClient::header(const std::string& team, std::string_view method, std::string_view url,
                                              std::string_view body) {
    // The origin is checked before the store is read, so a foreign URL costs no store access.
    const auto audience = homeAudience(url);
    // A URL with no audience, or with another origin's audience, gets none.
    if (!audience || *audience != transport_.audience()) return std::nullopt;
    try {
        const auto held = keys_.key(team);
        return transport_.header(held.key, method, url, body);
    } catch (...) {
        return std::nullopt;
    }
}

void TeamClient::useServerTime(std::int64_t now) { transport_.useServerTime(now); }

void TeamClient::check(const TeamProof& proof) {
    // Only password proofs are checked, and the length counts NFKC scalars: four "ﬁ" ligatures
    // normalise to "fifififi", which is 8 scalars, so that password passes.
    if (proof.isPassword() && TeamCrypto::nfkcLength(proof.passwordText()) < 8) {
        throw VellicorError("password_too_short");
    }
}

std::optional<TeamClient::Deleted> TeamClient::Deleted::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("deleted");
    // A missing or null "deleted" gives an empty optional, while any other non-Boolean value
    // rejects the whole answer.
    if (it == value.end() || it->is_null()) return Deleted{};
    if (!it->is_boolean()) return std::nullopt;
    return Deleted{it->get<bool>()};
}

nlohmann::json TeamClient::Enrol::toJson() const {
    // nlohmann::json orders members by name, which is how every team request body is written.
    nlohmann::json j = {{"add", add}, {"kind", kind}, {"v", v}, {"rblob", rblob}};
    // Optional members are written only when set, so an unset one is left out instead of being
    // sent as null.
    const std::pair<const char*, const std::optional<std::string>*> optional[] = {
        {"team", &team}, {"q", &q}, {"ticket", &ticket}, {"nameHash", &nameHash}, {"kauth", &kauth}, {"token", &token}};
    for (const auto& [name, value] : optional) {
        if (*value) j[name] = **value;
    }
    return j;
}

TeamClient::Enrol TeamClient::Enrol::of(const Sealed& material) {
    Enrol body;
    body.add = material.add;
    body.kind = material.kind;
    body.v = material.v;
    body.kauth = material.kauth;
    body.token = material.token;
    body.rblob = material.rblob;
    return body;
}

runtime::Awaitable<TeamKeys::Held> TeamClient::teamKey(std::string team) {
    // The lambda holds team by reference. That is valid because team lives in this coroutine's
    // frame, which waits for the read to finish.
    auto reading = offload([this, &team] { return keys_.key(team); });
    co_return co_await std::move(reading);
}

runtime::Awaitable<std::vector<std::int64_t>> TeamClient::dataKeys(std::string team) {
    // self keeps the client alive across the suspensions below.
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    // The request has an empty object as its body and is signed with the device's team key, which
    // is moved out of held.
    auto posting = post<DataKeyAnswer>("team/key", nlohmann::json::object(), std::move(held.key));
    const auto answer = co_await std::move(posting);

    TeamDataKeys::KeySet fresh;
    bool bad = false;
    for (const auto& element : answer.keys) {
        // A single number outside 1..kMaxNumber rejects the whole answer.
        if (element.n < 1 || element.n > TeamDataKeys::kMaxNumber) {
            bad = true;
            break;
        }
        auto decoded = Binding::fromCanonicalB64u(element.key);
        // A key that fails to decode becomes empty, so the size check rejects it. The decoded
        // bytes are zeroed when key leaves scope.
        const ScrubbedBytes key(decoded ? std::move(*decoded) : Bytes{});
        if (key.size() != TeamCrypto::kKeySize) {
            bad = true;
            break;
        }
        auto secret = std::make_shared<TeamSecret>(key.span());
        // onSecret hears of each secret as it is made, including secrets from an answer that is
        // rejected further on.
        if (onSecret) onSecret(secret);
        // A repeated number: the later element wins and the earlier secret is released.
        fresh[element.n] = std::move(secret);
    }
    if (bad) {
        // After a rejection, the secrets built so far are zeroised and the cache is not touched,
        // so the previously cached set stays in place.
        for (const auto& [number, secret] : fresh) secret->zeroise();
        throw VellicorError("bad_response");
    }
    std::vector<std::int64_t> numbers;
    for (const auto& [number, secret] : fresh) numbers.push_back(number);
    // The numbers are collected before fresh is moved into the cache.
    dataKeyList_.replace(team, std::move(fresh));
    co_return numbers;
}

void TeamClient::wipe(const std::optional<std::string>& team) { dataKeyList_.wipe(team); }

std::string TeamClient::seal(const std::string& team, std::string_view context, std::span<const std::uint8_t> plain) {
    return dataKeyList_.seal(team, context, plain);
}

Bytes TeamClient::open(const std::string& team, std::string_view context, std::string_view record) {
    return dataKeyList_.open(team, context, record);
}

std::string TeamClient::reseal(const std::string& team, std::string_view context, std::string_view record) {
    return dataKeyList_.reseal(team, context, record);
}

}  // namespace vellicor
