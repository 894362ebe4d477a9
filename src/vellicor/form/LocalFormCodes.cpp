// Bound codes and return links: a request that travels as a code text, and a reply that comes
// back inside a link instead of over the pairing channel.

#include <cmath>

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalReturn.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/signin/VerifyIdentityToken.h"

namespace vellicor {

// ---- issuing side ------------------------------------------------------------------------

runtime::Awaitable<std::string> LocalForm::boundCode(std::string id, LocalRequest::BuildCode build) {
    // Serialised on strand_ with the form kept alive, like the other entry points.
    co_return co_await runtime::runOn(strand_, boundCodeOn(shared_from_this(), std::move(id), std::move(build)));
}

runtime::Awaitable<std::string> LocalForm::boundCodeOn(std::shared_ptr<LocalForm> self, std::string id,
                                                       LocalRequest::BuildCode build) {
    const auto entry = self->book_->get(id);
    // The request must exist and expire strictly after now.
    if (!entry || !(entry->request->expiresAt() > self->seams_.now())) throw VellicorError("request_gone");
    // A code already made for this request is returned again, without a second sign-in.
    if (entry->request->code()) co_return *entry->request->code();
    // Settled before the user is asked to sign in.
    if (!entry->k || !entry->r || !build || !build("")) throw VellicorError("bad_request");

    // The nonce binds the sign-in to this request's id, key and role, for example "r1|K|" followed
    // by the role's text for id "r1" and key "K".
    const std::string nonce =
        localNonce("vcl2-code", id + "|" + *entry->k + "|" + std::string(keyholeRoleText(*entry->r)));
    const auto identified = co_await identify(self, entry->provider, nonce);

    // Sign-in suspended the strand, so the entry is read again. It must be the same request object
    // and still unexpired.
    const auto again = self->book_->get(id);
    if (!again || again->request != entry->request || !(again->request->expiresAt() > self->seams_.now())) {
        throw VellicorError("request_gone");
    }
    if (identified.subject != entry->subject || !self->keyholes_) throw VellicorError("other_account");
    const auto key = self->keyholes_->keys().privateKey(entry->provider, entry->subject);
    // The signed-in account must hold the private key whose public text is the request's key.
    if (!key || Keyholes::publicKeyText(key->publicKey()) != *entry->k) throw VellicorError("other_account");
    auto link = build(identified.token);
    if (!link) throw VellicorError("bad_request");
    co_return *link;
}

runtime::Awaitable<LocalOutcome> LocalForm::take(std::string link) {
    co_return co_await runtime::runOn(strand_, takeOn(shared_from_this(), std::move(link)));
}

runtime::Awaitable<LocalOutcome> LocalForm::takeOn(std::shared_ptr<LocalForm> self, std::string link) {
    const auto returned = LocalReturn::parse(link);
    const auto entry = self->book_->get(returned.id);
    if (!entry) throw VellicorError("request_gone");
    // The sealed reply is claimed from the request's server before checking. The server is
    // answered with either the failure or the outcome below.
    auto reply = entry->server->claimReturn(returned.sealed);

    // A weak_ptr is used so the callback does not keep the request alive; if the request is gone,
    // the record is dropped.
    std::weak_ptr<LocalRequest> weak = entry->request;
    OnAdd onAdd = [weak](std::optional<Add> add) {
        if (auto request = weak.lock()) request->keep(std::move(add));
    };
    std::exception_ptr failure;
    try {
        co_await check(self, std::move(reply), std::move(onAdd));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        entry->server->answerReturn(failure);
        std::rethrow_exception(failure);
    }
    // The outcome reads back what onAdd stored into the request during check.
    LocalOutcome outcome{entry->request->add()};
    entry->server->answerReturn(outcome);
    co_return outcome;
}

// ---- reading side ------------------------------------------------------------------------

runtime::Awaitable<std::optional<std::string>> LocalForm::answerReplacementCode(std::string text,
                                                                                  ConfirmRole confirm) {
    co_return co_await runtime::runOn(strand_,
                                      replacementOn(shared_from_this(), std::move(text), std::move(confirm)));
}

runtime::Awaitable<std::optional<std::string>> LocalForm::replacementOn(std::shared_ptr<LocalForm> self,
                                                                          std::string text, ConfirmRole confirm) {
    // Unlike answerCode, a parse failure is not caught here. The code must also carry a wanting
    // app id, a device key and a known role.
    const auto code = LocalCode::parse(text, self->seams_.allow);
    if (!code.wantingAppId || !code.deviceKey || !code.role) throw VellicorError("request_invalid");
    const auto role = keyholeRoleFrom(*code.role);
    if (!role) throw VellicorError("request_invalid");
    const auto provider = providerOf(code.token);
    if (!provider) throw VellicorError("request_invalid");

    auto fetching = self->seams_.jwks(*provider);
    const Bytes jwks = co_await std::move(fetching);
    // The code's token is verified against its own identity nonce, and its subject picks which
    // local key will sign.
    const auto claims = verifyIdentityToken(code.token, *provider, jwks, self->rules_.audiences, code.identityNonce(),
                                            self->seams_.now());
    const std::string subject = claims.sub;
    if (!self->keyholes_) throw VellicorError("other_account");
    const auto key = self->keyholes_->keys().privateKey(*provider, subject);
    if (!key) throw VellicorError("other_account");
    const std::string signer = Keyholes::publicKeyText(key->publicKey());

    auto asking = confirm(*role);
    const bool yes = co_await std::move(asking);
    // Declining returns none before the second sign-in and before anything is signed.
    if (!yes) co_return std::nullopt;

    const auto signerBytes = Binding::fromCanonicalB64u(signer);
    if (!signerBytes) throw VellicorError("no_key");
    // The proof sign-in uses the nonce that ptNonce recomputes on the checking side from the
    // record's signer and this id.
    const std::string proofNonce = Keyholes::addNonce(code.qr.id, *signerBytes);
    const auto proof = co_await identify(self, *provider, proofNonce);
    if (proof.subject != subject) throw VellicorError("other_account");
    // The key is read again after the sign-in and must still produce the same signer text.
    const auto keyAgain = self->keyholes_->keys().privateKey(*provider, subject);
    if (!keyAgain || Keyholes::publicKeyText(keyAgain->publicKey()) != signer) throw VellicorError("other_account");

    const std::int64_t issued = self->issueTime();
    const auto& appId = self->keyholes_->appId();
    Keyholes::validate(appId);
    // The record is signed over the app id, device key, role, issue time and signer. These are the
    // same fields checkedAdd verifies against the request's key and role.
    Add add{*code.deviceKey, *role, issued, signer,
            Keyholes::sign(Keyholes::addText(appId, *code.deviceKey, *role, issued, signer), *keyAgain)};
    // Sent in "none" mode, so the receiving side takes the lenient path: a failing proof gives no
    // record rather than an error.
    const LocalReply reply(code.qr.id, "none", proof.token, std::move(add));
    co_return LocalReturn::link(*code.wantingAppId, code.qr.id, code.qr.key, reply.encode());
}

std::int64_t LocalForm::issueTime() const {
    // The value is milliseconds since the epoch of seams_.now(); for example, 1.5 s after the
    // epoch gives 1500.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(seams_.now().time_since_epoch()).count();
    return static_cast<std::int64_t>(millis);
}

}  // namespace vellicor
