/*
 * Builds the pairing coordinator and implements its sign-in verification, the kept sign-in record
 * and the operations that end requests. Operations that change shared state hop onto the
 * coordinator's strand with runOn and then run a static body. That body holds a shared_ptr to the
 * form, so the form outlives the operation. The kept sign-in is a small JSON object in the store
 * under kSigninItem. Writing it for a different account raises the epoch and finishes every
 * request server held in the book.
 */
#include "vellicor/form/LocalForm.h"

#include <nlohmann/json.hpp>

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalPlatform.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/signin/AppleWeb.h"
#include "vellicor/signin/VerifyIdentityToken.h"

namespace vellicor {

// The form must live in a shared_ptr because its operations call shared_from_this.
std::shared_ptr<LocalForm> LocalForm::create(LocalRules rules, std::shared_ptr<PassStore> store, LocalSeams seams,
                                             std::optional<LocalKeyholes> keyholes, Log log,
                                             runtime::Executor executor) {
    return std::make_shared<LocalForm>(Token{}, std::move(rules), std::move(store), std::move(seams),
                                       std::move(keyholes), std::move(log), std::move(executor));
}

std::shared_ptr<LocalForm> LocalForm::live(LocalRules rules, PresentationAnchor anchor,
                                           std::shared_ptr<PassStore> store, std::optional<LocalKeyholes> keyholes,
                                           Log log, const LocalPlatform& platform) {
    // The seams are built from `rules` before `rules` is moved away in the next call.
    auto seams = LocalSeams::live(rules, std::move(anchor), platform);
    return create(std::move(rules), std::move(store), std::move(seams), std::move(keyholes), std::move(log),
                  platform.work);
}

LocalForm::LocalForm(Token, LocalRules rules, std::shared_ptr<PassStore> store, LocalSeams seams,
                     std::optional<LocalKeyholes> keyholes, Log log, runtime::Executor executor)
    : rules_(std::move(rules)),
      store_(std::move(store)),
      seams_(std::move(seams)),
      keyholes_(std::move(keyholes)),
      log_(std::move(log)),
      strand_(asio::make_strand(std::move(executor))) {}

void LocalForm::say(const std::string& text) const {
    if (log_) log_("vellicor local: " + text);
}

// ---- signing in --------------------------------------------------------------------------

runtime::Awaitable<LocalForm::Identified> LocalForm::identify(std::shared_ptr<LocalForm> self, std::string provider,
                                                              std::string nonce) {
    // Any other provider is refused with "bad_request" before any sign-in is started.
    if (provider != "apple" && provider != "google") throw VellicorError("bad_request");
    std::string token;
    std::vector<std::string> audiences;
    // Apple with a web configuration uses the browser flow, whose token is checked against the
    // services id. Every other case uses the identity hook and the configured audiences.
    if (provider == "apple" && self->rules_.appleWeb) {
        const auto& seams = self->seams_;
        auto signingIn = AppleWeb::token(*self->rules_.appleWeb, nonce, seams.openBrowser, seams.returnTimeout,
                                         seams.now, self->log_, seams.io, seams.appleAuthorize);
        token = co_await std::move(signingIn);
        audiences = {self->rules_.appleWeb->servicesId()};
    } else {
        auto signingIn = self->seams_.identity(provider, nonce);
        token = co_await std::move(signingIn);
        audiences = self->rules_.audiences;
    }
    auto fetching = self->seams_.jwks(provider);
    const Bytes jwks = co_await std::move(fetching);
    // The expiry is judged at the time the key set arrived, not when the sign-in began.
    const auto now = self->seams_.now();
    const auto claims = verifyIdentityToken(token, provider, jwks, audiences, nonce, now);
    // The returned subject comes from the verified claims, not from the sign-in hook.
    co_return Identified{std::move(token), claims.sub};
}

// ---- the kept sign-in --------------------------------------------------------------------

std::optional<LocalForm::Signin> LocalForm::keptSignin() const {
    try {
        const auto bytes = store_->read(kSigninItem);
        if (!bytes) return std::nullopt;
        // With exceptions turned off, malformed JSON yields a discarded value, which is not an
        // object and so gives none.
        const auto object = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (!object.is_object()) return std::nullopt;
        const auto provider = object.find("provider");
        const auto subject = object.find("subject");
        if (provider == object.end() || !provider->is_string() || subject == object.end() || !subject->is_string()) {
            return std::nullopt;
        }
        return Signin{provider->get<std::string>(), subject->get<std::string>()};
    } catch (const std::exception&) {
        // Unreadable counts as none: the next keep overwrites it.
        return std::nullopt;
    }
}

std::optional<LocalSignIn> LocalForm::keptSignIn() const {
    const auto kept = keptSignin();
    // An empty provider or subject counts as no sign-in, so accountHash is only given non-empty
    // parts.
    if (!kept || kept->provider.empty() || kept->subject.empty()) return std::nullopt;
    return LocalSignIn{kept->provider, DeviceKeys::accountHash(kept->provider, kept->subject)};
}

void LocalForm::keep(const std::string& provider, const std::string& subject, const LocalServer* except) {
    const auto current = keptSignin();
    // The comparison uses the record from before the write; an unreadable or missing record counts
    // as a change.
    const bool changed = !current || current->provider != provider || current->subject != subject;
    // ordered_json keeps "provider" before "subject" in the written text.
    nlohmann::ordered_json record;
    record["provider"] = provider;
    record["subject"] = subject;
    const std::string text = record.dump();
    // When the write throws, dropRequests is not reached and the requests stay open.
    store_->write(kSigninItem, Bytes(text.begin(), text.end()));
    // Keeping the same account again leaves the requests alone.
    if (changed) dropRequests(except);
}

void LocalForm::dropRequests(const LocalServer* except) {
    // The epoch is raised before any server is finished, so an operation that resumes afterwards
    // sees that its request was dropped.
    ++epoch_;
    // Finished outside the book's lock: each server's close hook takes it.
    for (const auto& server : book_->drain()) {
        // Every entry is drained from the book, but the `except` server is not finished here.
        if (server.get() != except) server->finish(VellicorError("request_gone"), true);
    }
}

runtime::Awaitable<void> LocalForm::signOutLocal() {
    // The caller's cancellation reaches the operation through the hop.
    co_await runtime::runOn(strand_, signOutOn(shared_from_this()));
}

runtime::Awaitable<void> LocalForm::signOutOn(std::shared_ptr<LocalForm> self) {
    // Requests are ended before the record is removed, so a failed removal still leaves them
    // ended.
    self->dropRequests(nullptr);
    self->store_->remove(kSigninItem);
    co_return;
}

runtime::Awaitable<void> LocalForm::keepRequestSignIn(std::string id) {
    co_await runtime::runOn(strand_, keepRequestSignInOn(shared_from_this(), std::move(id)));
}

runtime::Awaitable<void> LocalForm::keepRequestSignInOn(std::shared_ptr<LocalForm> self, std::string id) {
    auto entry = self->book_->fly(id);
    // An id that fly does not return ends with "request_gone" before anything is written.
    if (!entry) throw VellicorError("request_gone");
    try {
        // Passing nullptr spares no server when the account changed.
        self->keep(entry->provider, entry->subject, nullptr);
    } catch (...) {
        // Nothing was kept, so the request goes on waiting, unless it ended meanwhile; decided
        // under the server's lock, so that a close hook that runs later finds it open.
        const auto book = self->book_;
        entry->server->withEnded([&](const std::optional<VellicorError>& ended) {
            if (ended) {
                book->land(id);
            } else {
                book->reopen(id);
            }
        });
        throw;
    }
    // On success the entry is landed, and its server is finished the same way dropRequests
    // finishes the others.
    self->book_->land(id);
    entry->server->finish(VellicorError("request_gone"), true);
    co_return;
}

}  // namespace vellicor
