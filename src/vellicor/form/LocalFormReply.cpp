// Preparing a pairing reply on the reading side, and answering a browser admission QR.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/BrowserQR.h"
#include "vellicor/signin/VerifyIdentityToken.h"

namespace vellicor {

// Picks a provider from an unverified token's issuer claim; this only chooses which key set to
// verify with. Example: "h.PAYLOAD.s" has two dots, so the payload is "PAYLOAD". It must be pure
// base64url without padding, decode, parse as a JSON object, and carry a string "iss" that one
// provider accepts.
std::optional<std::string> LocalForm::providerOf(const std::string& token) {
    // Exactly two dots: "a.b" and "a.b.c.d" both give none.
    if (std::count(token.begin(), token.end(), '.') != 2) return std::nullopt;
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    // With "h.PAYLOAD.s", first is 1 and second is 9, so substr(2, 7) yields "PAYLOAD".
    const std::string payload = token.substr(first + 1, second - first - 1);
    const bool alphabet = std::all_of(payload.begin(), payload.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!alphabet) return std::nullopt;
    const auto bytes = Binding::fromB64u(payload);
    if (!bytes) return std::nullopt;
    // Parsing without exceptions yields a discarded value on bad JSON, which the object check
    // below rejects.
    const auto object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto iss = object.find("iss");
    if (iss == object.end() || !iss->is_string()) return std::nullopt;
    const auto issuer = iss->get<std::string>();
    // Apple is tried before Google; the first provider listing the issuer wins.
    for (const char* provider : {"apple", "google"}) {
        const auto issuers = acceptedIssuers(provider);
        if (std::find(issuers.begin(), issuers.end(), issuer) != issuers.end()) return std::string(provider);
    }
    return std::nullopt;
}

// The issuer's token names the same account as the kept sign-in; gives the subject.
void LocalForm::requireSameAccount(const std::string& provider, const std::string& subject) const {
    // Fails with "signin_required" when nothing is kept, and with "other_account" when provider or
    // subject differ.
    const auto kept = keptSignin();
    if (!kept) throw VellicorError("signin_required");
    if (kept->provider != provider || kept->subject != subject) throw VellicorError("other_account");
}

// Verifies the issuer's token against the provider's key set and the kept account, then decides
// whether a registry plan applies. It applies with hooks, a device key in the request and a
// private key for this account. The user confirms with the shown role; declining gives none.
// Without a plan the reply is "none". With one, a signed admission record and a fresh proof token
// are attached.
runtime::Awaitable<std::optional<LocalReply>> LocalForm::prepareReply(
    std::shared_ptr<LocalForm> self, std::string id, std::string t, std::optional<std::string> k,
    std::optional<std::string> r, std::optional<std::string> tokenNonce, ConfirmRole confirm) {
    const auto provider = providerOf(t);
    if (!provider) throw VellicorError("request_invalid");
    // Without an explicit nonce, the nonce `issue` used is rebuilt from the request id.
    const std::string nonce = tokenNonce ? *tokenNonce : localNonce("vcl2", id);
    auto fetching = self->seams_.jwks(*provider);
    const Bytes jwks = co_await std::move(fetching);
    const auto claims = verifyIdentityToken(t, *provider, jwks, self->rules_.audiences, nonce, self->seams_.now());
    const std::string subject = claims.sub;
    self->requireSameAccount(*provider, subject);

    bool plan = false;
    if (self->keyholes_ && k) {
        std::optional<crypto::P256PrivateKey> key;
        // A failing key lookup counts as no key, so the request is answered without a plan.
        try {
            key = self->keyholes_->keys().privateKey(*provider, subject);
        } catch (const std::exception&) {
            key.reset();
        }
        if (key) {
            const auto point = Binding::fromCanonicalB64u(*k);
            // A valid device key is the canonical base64url of a 65-byte uncompressed P-256 point
            // that parses.
            const bool validKey = point && point->size() == 65 && crypto::P256PublicKey::fromX963(*point);
            if (!validKey || !r || !keyholeRoleFrom(*r)) throw VellicorError("request_invalid");
            plan = true;
        }
    }

    std::optional<KeyholeRole> shownRole;
    if (r) shownRole = keyholeRoleFrom(*r);
    auto asking = confirm(shownRole);
    const bool yes = co_await std::move(asking);
    if (!yes) co_return std::nullopt;
    // The kept sign-in may have changed while the user was asked, so the account is checked again.
    self->requireSameAccount(*provider, subject);

    LocalReply reply(id, "none", std::nullopt, std::nullopt);
    if (!plan) co_return reply;

    // With a plan, a record that cannot be signed or proven is a failure of this answer: a reply
    // without it would be taken by the issuer and reported as sent though nothing was admitted.
    const auto key = self->keyholes_->keys().privateKey(*provider, subject);
    if (!key) throw VellicorError("no_key");
    const std::int64_t issued = self->issueTime();
    const auto& appId = self->keyholes_->appId();
    Keyholes::validate(appId);
    const std::string signer = Keyholes::publicKeyText(key->publicKey());
    const KeyholeRole role = *keyholeRoleFrom(*r);
    Add add{*k, role, issued, signer, Keyholes::sign(Keyholes::addText(appId, *k, role, issued, signer), *key)};

    const auto signerBytes = Binding::fromCanonicalB64u(signer);
    if (!signerBytes) throw VellicorError("no_key");
    // The proof nonce binds the request id to the signer's key bytes, and `identity` runs a fresh
    // sign-in with it.
    const std::string proofNonce = Keyholes::addNonce(id, *signerBytes);
    auto proving = self->seams_.identity(*provider, proofNonce);
    reply.pt = co_await std::move(proving);
    reply.add = std::move(add);
    co_return reply;
}

// ---- browser admission QRs -----------------------------------------------------------------

runtime::Awaitable<LocalAnswer> LocalForm::answerBrowser(std::string qr, Confirm confirm) {
    co_return co_await runtime::runOn(strand_, browserOn(shared_from_this(), std::move(qr), std::move(confirm)));
}

// Parses the browser QR, requires the admit hook and a matching app id, and verifies the token
// against a nonce from id and key. The account and its key are checked before the user is asked,
// then again after a yes. A child admission record is signed and passed to the admit hook with the
// QR's consent.
runtime::Awaitable<LocalAnswer> LocalForm::browserOn(std::shared_ptr<LocalForm> self, std::string text,
                                                     Confirm confirm) {
    const auto qr = BrowserQR::parse(text);
    if (!self->keyholes_ || !self->keyholes_->admit()) throw VellicorError("admit_missing");
    if (qr.appId != self->keyholes_->appId()) throw VellicorError("wrong_app");
    const std::string nonce = localNonce("vcw1", qr.id + "|" + qr.key);
    auto fetching = self->seams_.jwks(qr.provider);
    const Bytes jwks = co_await std::move(fetching);
    const auto claims =
        verifyIdentityToken(qr.token, qr.provider, jwks, self->rules_.audiences, nonce, self->seams_.now());
    const std::string subject = claims.sub;

    // Captures by reference and turns lookup failures into "no_key"; it is used both before and
    // after confirmation.
    auto requireKey = [&] {
        std::optional<crypto::P256PrivateKey> key;
        try {
            key = self->keyholes_->keys().privateKey(qr.provider, subject);
        } catch (const std::exception&) {
            key.reset();
        }
        if (!key) throw VellicorError("no_key");
        return *key;
    };
    self->requireSameAccount(qr.provider, subject);
    // Checked before asking, so the user is never asked to confirm an answer that would fail.
    requireKey();

    auto asking = confirm();
    const bool yes = co_await std::move(asking);
    if (!yes) co_return LocalAnswer::declined();
    self->requireSameAccount(qr.provider, subject);
    const auto key = requireKey();

    const std::int64_t issued = self->issueTime();
    const auto& appId = self->keyholes_->appId();
    Keyholes::validate(appId);
    const std::string signer = Keyholes::publicKeyText(key.publicKey());
    // Browser admissions always add a child.
    Add add{qr.key, KeyholeRole::child, issued, signer,
            Keyholes::sign(Keyholes::addText(appId, qr.key, KeyholeRole::child, issued, signer), key)};
    auto admitting = self->keyholes_->admit()(std::move(add), qr.consent);
    co_await std::move(admitting);
    co_return LocalAnswer::sent();
}

}  // namespace vellicor
