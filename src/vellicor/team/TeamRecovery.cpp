// Membership recovery: a fresh device key gets into the team again, vouched for by the
// membership's recovery key, which the same password or sign-in unlocks.

#include <exception>

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"
#include "vellicor/team/TeamCrypto.h"
#include "vellicor/team/TeamRecoveryKey.h"

namespace vellicor {

namespace {

// True only when the text decodes as canonical base64url to exactly `size` bytes.
bool canonical(const std::string& text, std::size_t size) {
    const auto bytes = Binding::fromCanonicalB64u(text);
    return bytes && bytes->size() == size;
}

// The answer to recover/begin: the proof kind the membership expects and v, which recoverWith
// requires to be 32 bytes and feeds into the key derivation.
struct Begin {
    std::string kind;
    std::string v;

    static std::optional<Begin> fromJson(const nlohmann::json& value) {
        return jsonread::readOrNone<Begin>(value, [](const nlohmann::json& j) {
            return Begin{jsonread::textMember(j, "kind"), jsonread::textMember(j, "v")};
        });
    }
};

// The answer to team/recover: the entry, R's public key text and its sealed blob, all passed on to
// unlockR.
struct Opened {
    std::string entry;
    std::string rpub;
    std::string rblob;

    static std::optional<Opened> fromJson(const nlohmann::json& value) {
        return jsonread::readOrNone<Opened>(value, [](const nlohmann::json& j) {
            return Opened{jsonread::textMember(j, "entry"), jsonread::textMember(j, "rpub"),
                          jsonread::textMember(j, "rblob")};
        });
    }
};

struct Replacement {
    std::string replacement;

    static std::optional<Replacement> fromJson(const nlohmann::json& value) {
        return jsonread::readOrNone<Replacement>(
            value, [](const nlohmann::json& j) { return Replacement{jsonread::textMember(j, "replacement")}; });
    }
};

// Zeroises R's secret on every way out of the recovery.
struct Zeroise {
    std::shared_ptr<TeamSecret> secret;
    ~Zeroise() {
        if (secret) secret->zeroise();
    }
};

// Link flow: the reference is the link's fixed q; the new key text is ignored.
runtime::Awaitable<std::string> linkReference(std::string q) { co_return q; }

// Sponsored flow: the caller's authorize receives the new device key text and must return a
// 16-byte canonical token, otherwise replacement_invalid.
runtime::Awaitable<std::string> sponsoredReference(TeamClient::Authorize authorize, std::string keyText) {
    auto asking = authorize(std::move(keyText));
    auto token = co_await std::move(asking);
    if (!canonical(token, 16)) throw VellicorError("replacement_invalid");
    co_return token;
}

}  // namespace

runtime::Awaitable<TeamEntry> TeamClient::recover(std::string text, std::string name, TeamProof proof,
                                                  bool removeOthers) {
    // Keeps the client alive across the suspensions below.
    auto self = shared_from_this();
    auto reading = linkOf(std::move(text));
    const auto link = co_await std::move(reading);
    // Not a coroutine: it hands back the named coroutine's awaitable.
    Authorize reference = [q = link.q](std::string) { return linkReference(q); };
    auto recovering =
        recoverWith(link.team, std::move(name), std::move(proof), removeOthers, "q", std::move(reference));
    co_return co_await std::move(recovering);
}

runtime::Awaitable<TeamEntry> TeamClient::recoverSponsored(std::string team, std::string name, TeamProof proof,
                                                           Authorize authorize, bool removeOthers) {
    auto self = shared_from_this();
    // The team id must be 16 canonical bytes before any key is generated or request sent.
    if (!canonical(team, 16)) throw VellicorError("qr_invalid");
    Authorize reference = [authorize](std::string keyText) {
        return sponsoredReference(authorize, std::move(keyText));
    };
    auto recovering = recoverWith(std::move(team), std::move(name), std::move(proof), removeOthers, "replacement",
                                  std::move(reference));
    co_return co_await std::move(recovering);
}

runtime::Awaitable<std::string> TeamClient::authorizeReplacement(std::string team, std::string key) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    // Signed with the team key this device holds; the returned replacement must be 16 canonical
    // bytes.
    auto posting = post<Replacement>("team/recover/authorize", {{"team", team}, {"key", key}}, std::move(held.key));
    const auto answer = co_await std::move(posting);
    if (!canonical(answer.replacement, 16)) throw VellicorError("bad_response");
    co_return answer.replacement;
}

runtime::Awaitable<TeamEntry> TeamClient::recoverWith(std::string team, std::string name, TeamProof proof,
                                                      bool removeOthers, std::string field, Authorize reference) {
    // The name hash and the proof check come before the key is generated, so a bad proof fails
    // without parking anything.
    const auto nameHash = TeamCrypto::nameHash(transport_.appId(), team, name);
    check(proof);
    const auto d = PrivateKey::generateCompact();
    // d is parked with the key store before any request and discarded again if a later step fails;
    // capturing d by reference holds because the offload is awaited here.
    auto parking = offload([this, &d] { keys_.park(d); });
    co_await std::move(parking);
    const auto keyText = Keyholes::publicKeyText(d.publicKey());

    // Taken now so discardParked can run on the same executor after a failure.
    auto executor = co_await asio::this_coro::executor;
    Zeroise guard;
    std::optional<PrivateKey> r;
    std::string entry;
    std::exception_ptr failure;
    try {
        auto asking = reference(keyText);
        const auto ref = co_await std::move(asking);

        // The same body is posted again to team/recover, with kauth or token added once the proof
        // keys are derived.
        nlohmann::json body = {{"team", team}, {field, ref}, {"nameHash", nameHash}};
        auto beginning = post<Begin>("team/recover/begin", body, d);
        const auto begin = co_await std::move(beginning);
        // A kind that differs from the given proof, or a malformed v, reports recover_failed
        // before any slow derivation.
        if (begin.kind != proof.kind() || !canonical(begin.v, 32)) throw VellicorError("recover_failed");

        // The context "recover|" + reference + "|" + key text ties the proof to this reference and
        // this new device key.
        auto deriving = proofKeys(proof, team, nameHash, begin.v, "recover|" + ref + "|" + keyText);
        const auto keys = co_await std::move(deriving);
        if (keys.kauth) body["kauth"] = *keys.kauth;
        if (keys.token) body["token"] = *keys.token;
        auto opening = post<Opened>("team/recover", body, d);
        const auto opened = co_await std::move(opening);

        auto unlocked =
            TeamRecoveryKey::unlockR(transport_.appId(), onSecret, opened.rblob, keys.kenc.span(), team, opened.rpub);
        // Moved into the guard at once so R's secret is zeroised on every exit, failure or
        // success.
        guard.secret = std::move(unlocked.secret);
        r = std::move(unlocked.r);

        Add add;
        add.key = keyText;
        add.role = KeyholeRole::child;
        add.issued = transport_.signedTime();
        Keyholes::validate(transport_.appId());
        add.signer = Keyholes::publicKeyText(r->publicKey());
        // R vouches for d as a child key, signing the same Add text the server checks.
        add.s = Keyholes::sign(
            Keyholes::addText(transport_.appId(), keyText, KeyholeRole::child, add.issued, add.signer), *r);
        auto accepting = post<KeyholeEntry>("keys/accept", {{"add", add}}, d);
        const auto accepted = co_await std::move(accepting);
        // The server must accept d into the same entry that team/recover opened.
        if (accepted.entry != opened.entry) throw VellicorError("bad_response");

        entry = opened.entry;
        // The new key is adopted only after the server has accepted it.
        auto adopting = offload([this, &d, &team, &entry, &nameHash] { keys_.adopt(d, team, entry, nameHash); });
        co_await std::move(adopting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the catch block because a coroutine cannot co_await inside a handler.
    if (failure) {
        try {
            auto discarding = discardParked(executor, d);
            co_await std::move(discarding);
        } catch (...) {
            // The failed step's error is the one to report.
        }
        std::rethrow_exception(failure);
    }

    // The device is a member with its new key from here on; a failure below reaches the caller
    // all the same.
    if (removeOthers) {
        // Signed with R rather than d; r is engaged here because the success path set it.
        auto removing = post<Empty>("keys/others", nlohmann::json::object(), *r);
        co_await std::move(removing);
    }
    co_return TeamEntry{team, entry};
}

}  // namespace vellicor
