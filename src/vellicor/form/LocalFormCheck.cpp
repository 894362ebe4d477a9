// Checking a parent device's reply: the proof of the same account and the admission record rule.

#include <exception>

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/signin/VerifyIdentityToken.h"

namespace vellicor {
namespace {

// True only for a VellicorError coded request_gone or request_expired. Every other exception,
// including a non-Vellicor one, is false.
bool endsTheRequest(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VellicorError& e) {
        return e.code() == "request_gone" || e.code() == "request_expired";
    } catch (...) {
        return false;
    }
}

}  // namespace

runtime::Awaitable<void> LocalForm::accept(LocalReply reply) {
    // The record is discarded; callers who need it use acceptChecked.
    OnAdd ignore = [](std::optional<Add>) {};
    auto checking = acceptChecked(std::move(reply), std::move(ignore));
    co_await std::move(checking);
}

runtime::Awaitable<void> LocalForm::acceptChecked(LocalReply reply, OnAdd onAdd) {
    // Runs on strand_ like the answering side, keeping the form alive through shared_from_this.
    co_await runtime::runOn(strand_, check(shared_from_this(), std::move(reply), std::move(onAdd)));
}

runtime::Awaitable<void> LocalForm::check(std::shared_ptr<LocalForm> self, LocalReply reply, OnAdd onAdd) {
    // fly yields the open entry or none. land below is always called once checkSteps is done,
    // whether it succeeded or threw.
    const auto entry = self->book_->fly(reply.id);
    if (!entry) throw VellicorError("request_gone");
    std::exception_ptr failure;
    try {
        co_await checkSteps(self, reply, *entry, onAdd);
    } catch (...) {
        failure = std::current_exception();
    }
    self->book_->land(reply.id);
    if (!failure) co_return;
    // A request that ended meanwhile hands over no record, whichever step noticed it.
    if (endsTheRequest(failure)) onAdd(std::nullopt);
    std::rethrow_exception(failure);
}

runtime::Awaitable<void> LocalForm::checkSteps(std::shared_ptr<LocalForm> self, LocalReply reply,
                                               RequestBook::Open entry, OnAdd onAdd) {
    // The epoch is read before any await. If it has changed after a suspension, the request counts
    // as gone even though the entry was found.
    const std::int64_t epoch = self->epoch_.load();
    // A reply that claims google must belong to a request issued through google.
    if (reply.s == "google" && entry.provider != "google") throw VellicorError("request_invalid");

    std::optional<Add> accepted;
    bool keepIt = true;
    // In "none" mode the token is checked by noneAdd, which swallows proof failures and returns no
    // record rather than throwing.
    if (reply.s == "none") {
        accepted = co_await noneAdd(self, reply, entry);
        if (self->epoch_.load() != epoch) throw VellicorError("request_gone");
        // The lenient path adopts the account only together with a record.
        keepIt = accepted.has_value();
    } else {
        // Other modes require a proof token, and a wrong subject or an invalid token throws here
        // instead of degrading.
        if (!reply.pt) throw VellicorError("proof_invalid");
        const std::string nonce = ptNonce(reply);
        auto fetching = self->seams_.jwks(entry.provider);
        const Bytes jwks = co_await std::move(fetching);
        // Always the provider the issuing side signed in with, whatever the reply names.
        const auto claims = verifyIdentityToken(*reply.pt, entry.provider, jwks, self->rules_.audiences, nonce,
                                                self->seams_.now());
        if (claims.sub != entry.subject) throw VellicorError("other_account");
        if (self->epoch_.load() != epoch) throw VellicorError("request_gone");
        // Here keepIt stays true, so the account is kept even when checkedAdd rejects the record
        // and onAdd receives none.
        accepted = self->checkedAdd(reply.add, entry);
    }
    // Under the server's lock: a close or the end of the lifetime comes either before (and the
    // check fails with it) or after the record was handed over.
    entry.server->withEnded([&](const std::optional<VellicorError>& ended) {
        // An end that already happened fails the check with that error, so neither onAdd nor keep
        // runs.
        if (ended) throw *ended;
        onAdd(accepted);
        if (keepIt) self->keep(entry.provider, entry.subject, entry.server.get());
    });
}

runtime::Awaitable<std::optional<Add>> LocalForm::noneAdd(std::shared_ptr<LocalForm> self, LocalReply reply,
                                                          RequestBook::Open entry) {
    // A record is only possible when the request has a key and the reply carries both a record and
    // a proof token. Otherwise the result is none without fetching keys.
    if (!entry.k || !reply.add || !reply.pt) co_return std::nullopt;
    bool proven = false;
    try {
        auto fetching = self->seams_.jwks(entry.provider);
        const Bytes jwks = co_await std::move(fetching);
        const auto claims = verifyIdentityToken(*reply.pt, entry.provider, jwks, self->rules_.audiences,
                                                ptNonce(reply), self->seams_.now());
        proven = claims.sub == entry.subject;
    } catch (...) {
        proven = false;
    }
    if (!proven) co_return std::nullopt;
    co_return self->checkedAdd(reply.add, entry);
}

std::optional<Add> LocalForm::checkedAdd(const std::optional<Add>& add, const RequestBook::Open& entry) const {
    // The record is accepted only if it names exactly the key and role the request was opened with
    // and its signature verifies against this app's id. Any missing piece gives none.
    if (!add || !keyholes_ || !entry.k || !entry.r) return std::nullopt;
    if (add->key != *entry.k || add->role != *entry.r) return std::nullopt;
    if (!Keyholes::verifyAdd(keyholes_->appId(), *add)) return std::nullopt;
    return add;
}

std::string LocalForm::ptNonce(const LocalReply& reply) {
    if (reply.add) {
        const auto signer = Binding::fromCanonicalB64u(reply.add->signer);
        // A record whose signer decodes to exactly 65 bytes binds the nonce to that signer. This
        // matches the proof nonce replacementOn signs in with; otherwise the plain "vcp2" nonce
        // for the id is used.
        if (signer && signer->size() == 65) return Keyholes::addNonce(reply.id, *signer);
    }
    return localNonce("vcp2", reply.id);
}

}  // namespace vellicor
