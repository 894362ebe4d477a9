// Creating, claiming and joining a team, the invitation exchange, and the recovery material
// every enrolment and key replacement sends.

#include <boost/url/parse.hpp>

#include <exception>

#include "runtime/Cancelled.h"
#include "runtime/Cleanup.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/ErrorBody.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"
#include "vellicor/team/TeamCrypto.h"
#include "vellicor/team/TeamRecoveryKey.h"
#include "vellicor/team/TeamTexts.h"

namespace vellicor {

namespace {

// True only for canonical base64url text that decodes to exactly 16 bytes.
bool sixteenBytes(const std::string& text) {
    const auto bytes = Binding::fromCanonicalB64u(text);
    return bytes && bytes->size() == 16;
}

bool looksLikeInvite(const std::string& text) {
    // Matches an invitation fragment anywhere in the text, or a text that starts with "vci1:" (an
    // rfind at position 0 is a prefix test).
    return text.find("#vci1:") != std::string::npos || text.rfind("vci1:", 0) == 0;
}

// The invitation exchange's URL: the base text and "team/qr", with exactly one "/" between.
std::string qrUrl(const std::string& base) {
    std::string url = base;
    url.append(!url.empty() && url.back() == '/' ? "team/qr" : "/team/qr");
    if (!boost::urls::parse_uri(url)) throw VellicorError("bad_request");
    return url;
}

}  // namespace

runtime::Awaitable<TeamJoined> TeamClient::create(std::string name, TeamProof proof) {
    auto self = shared_from_this();
    // A new team gets a random 16-byte id and no link secret, so enrol falls back to a fresh
    // request nonce.
    auto team = Binding::b64u(TeamCrypto::random(16));
    auto enrolling = enrol("create", std::move(team), std::nullopt, std::move(name), std::move(proof));
    co_return co_await std::move(enrolling);
}

runtime::Awaitable<TeamJoined> TeamClient::claim(std::string team, std::string ticket, std::string name,
                                                 TeamProof proof) {
    auto self = shared_from_this();
    // Both texts are checked before any key is made or stored.
    if (!sixteenBytes(team) || !sixteenBytes(ticket)) throw VellicorError("qr_invalid");
    auto enrolling = enrol("claim", std::move(team), std::move(ticket), std::move(name), std::move(proof));
    co_return co_await std::move(enrolling);
}

runtime::Awaitable<TeamJoined> TeamClient::join(std::string text, std::string name, TeamProof proof) {
    auto self = shared_from_this();
    // Resolves the text to a team link: either directly, or through the invitation exchange.
    auto reading = linkOf(std::move(text));
    auto link = co_await std::move(reading);
    auto enrolling = enrol("join", std::move(link.team), std::move(link.q), std::move(name), std::move(proof));
    co_return co_await std::move(enrolling);
}

runtime::Awaitable<TeamLink> TeamClient::linkOf(std::string text) {
    if (!looksLikeInvite(text)) {
        // A text that is not an invitation must be a team link, so its failure is reported as
        // "qr_invalid" rather than "invite_invalid".
        const auto parts = TeamTexts::link(text, TeamTexts::kTeamTag);
        if (!parts) throw VellicorError("qr_invalid");
        co_return TeamLink{parts->first, parts->second};
    }
    const auto parts = TeamTexts::link(text, TeamTexts::kInviteTag);
    if (!parts) throw VellicorError("invite_invalid");

    // Unsigned: the invitation secret is what admits the exchange.
    HttpRequest request;
    request.method = "POST";
    request.url = qrUrl(transport_.base());
    request.headers = {{"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"team", parts->first}, {"invite", parts->second}}.dump();
    request.timeout = std::chrono::seconds(60);
    std::optional<HttpResponse> response;
    try {
        auto sending = transport_.session()->send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
    }
    if (!response) throw VellicorError("network");
    const long status = response->status;
    if (status < 100 || status > 599) throw VellicorError("bad_response");
    // For a non-2xx status, the service's error code is passed on with the status; "internal" is
    // used when the body holds no readable error.
    if (status < 200 || status > 299) {
        const auto error = ErrorBody::read(response->body);
        throw VellicorError(error ? error->error : "internal", status);
    }
    std::string q;
    try {
        // A body that does not parse as JSON, or has no text member "q", becomes "bad_response".
        q = jsonread::textMember(nlohmann::json::parse(response->body), "q");
    } catch (const std::exception&) {
        throw VellicorError("bad_response", status);
    }
    if (!sixteenBytes(q)) throw VellicorError("bad_response", status);
    // The result pairs the invitation's team with the link secret the service returned.
    co_return TeamLink{parts->first, q};
}

runtime::Awaitable<TeamJoined> TeamClient::enrol(std::string op, std::string team, std::optional<std::string> q,
                                                 std::string name, TeamProof proof) {
    const auto nameHash = TeamCrypto::nameHash(transport_.appId(), team, name);
    check(proof);
    // A new key for each enrolment; it is parked under the pending item before anything is sent.
    const auto key = PrivateKey::generateCompact();
    auto parking = offload([this, &key] { keys_.park(key); });
    co_await std::move(parking);

    // The executor is captured before the try block so that the cleanup below can run on it after
    // a failure.
    auto executor = co_await asio::this_coro::executor;
    std::exception_ptr failure;
    try {
        const auto keyText = Keyholes::publicKeyText(key.publicKey());
        // A team of its own has no link secret: a fresh request nonce ties the sign-in to this
        // very request instead.
        const std::optional<std::string> nonce = q ? std::nullopt : std::optional(Keyholes::newNonce());
        // The string that gets bound holds either the link secret or ticket, or, for a new team,
        // the nonce that is also sent with the request.
        const std::string qText = q ? *q : *nonce;
        // The signer and the recovery key are both the new key's public text.
        auto sealing = sealed(proof, op, team, nameHash, qText, keyText, keyText);
        auto material = co_await std::move(sealing);

        auto body = Enrol::of(material);
        body.team = team;
        (op == "claim" ? body.ticket : body.q) = q;
        body.nameHash = nameHash;
        // Signed with the new key; the nonce is only present for a create.
        auto posting = post<TeamJoined>("team/" + op, body.toJson(), key, nonce);
        auto joined = co_await std::move(posting);
        // An answer naming another team is refused before the key is adopted.
        if (joined.team != team) throw VellicorError("bad_response");

        // adopt blocks on the store, so it runs through offload; it also discards the pending item
        // itself.
        auto adopting =
            offload([this, &key, &team, &joined, &nameHash] { keys_.adopt(key, team, joined.entry, nameHash); });
        co_await std::move(adopting);
        // Success returns from inside the try block and skips the discard below.
        co_return joined;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Only after a failure: the pending item is removed if it still holds this key, bounded by
        // kDiscardWait through runtime::cleanup.
        auto discarding = discardParked(executor, key);
        co_await std::move(discarding);
    } catch (...) {
        // The failed step's error is the one to report.
    }
    std::rethrow_exception(failure);
}

runtime::Awaitable<void> TeamClient::discardParked(runtime::Executor executor, PrivateKey key) {
    // The client is passed as a shared_ptr, so it stays alive while the cleanup runs.
    auto removing = removeParked(shared_from_this(), std::move(key));
    return runtime::cleanup(std::move(executor), std::move(removing), kDiscardWait);
}

runtime::Awaitable<void> TeamClient::removeParked(std::shared_ptr<TeamClient> self, PrivateKey key) {
    // Capturing by reference works because `self` and `key` live in this coroutine's frame until
    // the offload finishes.
    auto removing = self->offload([&self, &key] { self->keys_.discardPending(key); });
    co_await std::move(removing);
}

runtime::Awaitable<TeamClient::Sealed> TeamClient::sealed(TeamProof proof, std::string op, std::string team,
                                                          std::string nameHash, std::string q, std::string signer,
                                                          std::string key) {
    Sealed out;
    out.kind = proof.kind();
    // v is 32 random bytes in base64url; it goes into the key derivation and is sent in the
    // material.
    out.v = Binding::b64u(TeamCrypto::random(32));
    // The bound string joins op, q and signer with "|": for example "join|Q|S".
    auto deriving = proofKeys(proof, team, nameHash, out.v, op + "|" + q + "|" + signer);
    const auto keys = co_await std::move(deriving);
    out.kauth = keys.kauth;
    out.token = keys.token;
    const auto nonce = TeamCrypto::random(TeamCrypto::kNonceSize);
    // The recovery blob is sealed with kenc under a fresh nonce for the team and the public key
    // text.
    auto made = TeamRecoveryKey::newR(transport_, onSecret, keys.kenc.span(), team, key, nonce);
    out.rblob = std::move(made.rblob);
    out.add = std::move(made.add);
    co_return out;
}

runtime::Awaitable<TeamClient::ProofKeys> TeamClient::proofKeys(TeamProof proof, std::string team, std::string nameHash,
                                                                std::string v, std::string nonceId) {
    ProofKeys out;
    // A password proof derives both kauth and kenc off the coroutine; no token is made.
    if (proof.isPassword()) {
        const auto& appId = transport_.appId();
        auto deriving = offload([&appId, &team, &nameHash, &v, &proof] {
            return TeamRecoveryKey::passwordKeys(appId, team, nameHash, v, proof.passwordText());
        });
        auto keys = co_await std::move(deriving);
        out.kauth = std::move(keys.kauth);
        out.kenc = std::move(keys.kenc);
        co_return out;
    }
    std::string token;
    std::exception_ptr failure;
    try {
        // A provider proof signs a local nonce built from "vct1" and the bound string; the token
        // then gives the subject that kenc is derived from.
        auto signing = proof.sign()(localNonce("vct1", nonceId));
        token = co_await std::move(signing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancelled operation stays cancelled; the provider's own failures pass through.
        if (runtime::isCancellation(failure)) std::rethrow_exception(failure);
        try {
            // Rethrowing sorts the stored failure by type: VellicorError passes through unchanged,
            // and anything else becomes "signin_failed".
            std::rethrow_exception(failure);
        } catch (const VellicorError&) {
            throw;
        } catch (...) {
            throw VellicorError("signin_failed");
        }
    }
    const auto subject = TeamTexts::sub(token);
    out.kenc = TeamRecoveryKey::providerKenc(transport_.appId(), v, proof.kind(), subject);
    out.token = std::move(token);
    co_return out;
}

}  // namespace vellicor
