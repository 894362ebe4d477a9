#include "host/login/LibraryHostLogin.h"

#include <stdexcept>
#include <utility>

#include "host/core/UserDefaults.h"
#include "host/login/HostLoginConstants.h"
#include "host/login/LibraryJoinRequest.h"
#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Log.h"
#include "runtime/RunOn.h"
#include "runtime/Task.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {

std::shared_ptr<LibraryHostLogin> LibraryHostLogin::create(std::string base, std::shared_ptr<vellicor::DeviceKeys> keys,
                                                           std::shared_ptr<vellicor::PassStore> formStore,
                                                           std::shared_ptr<vellicor::PassStore> admittedStore,
                                                           Services services) {
    if (!keys || !formStore || !admittedStore || !services.http || !services.makeForm || !services.awaitReply) {
        throw std::invalid_argument("LibraryHostLogin needs its stores, keys, session, coordinator and reply wait");
    }
    const std::string appId(HostLoginConstants::appId);
    auto client = std::make_shared<vellicor::KeyholeClient>(HostLoginConstants::registryOrigin(base), appId, keys,
                                                            services.http);
    vellicor::LocalKeyholes keyholes(appId, keys, [client] { return leaveRegistry(client); });

    auto self = std::make_shared<LibraryHostLogin>(Token{}, client, keys, std::move(admittedStore), std::move(services));
    auto log = runtime::log::get("login");
    self->form_ = self->services_.makeForm(HostLoginConstants::rules(HostLoginConstants::servicesId),
                                           std::move(formStore), std::move(keyholes),
                                           [log](std::string line) { log->info("{}", line); });
    if (!self->form_) throw std::invalid_argument("no pairing coordinator was made");
    auto signal = HostLoginConstants::signal(base);
    self->signalURL_ = std::move(signal.server);
    self->signedSignalURL_ = std::move(signal.signed_);
    return self;
}

LibraryHostLogin::LibraryHostLogin(Token, std::shared_ptr<vellicor::KeyholeClient> client,
                                   std::shared_ptr<vellicor::DeviceKeys> keys,
                                   std::shared_ptr<vellicor::PassStore> admittedStore, Services services)
    : client_(std::move(client)),
      keys_(std::move(keys)),
      admittedStore_(std::move(admittedStore)),
      services_(std::move(services)) {}

// Restoring -------------------------------------------------------------------------------------

runtime::Awaitable<HostLoginState> LibraryHostLogin::restore() {
    auto reading = readState(shared_from_this());
    co_return co_await runtime::runOn(form_->executor(), std::move(reading));
}

runtime::Awaitable<HostLoginState> LibraryHostLogin::readState(std::shared_ptr<LibraryHostLogin> self) {
    if (self->pending()) {
        // What an earlier sign-out left in the secret store goes first; until it is gone, the
        // failure is the answer, never a state read from those leftovers.
        co_await removeLocally(self);
        co_await setPending(self, false);
    }
    const bool kept = self->form_->keptSignIn().has_value();
    const bool marker = self->admittedStore_->read(admittedItem).has_value();
    const bool key = self->keys_->publicKey().has_value();
    if (marker && key) co_return HostLoginState::admitted;
    co_return kept ? HostLoginState::notAdmitted : HostLoginState::signedOut;
}

// Joining ---------------------------------------------------------------------------------------

runtime::Awaitable<std::shared_ptr<HostJoinRequest>> LibraryHostLogin::makeRequest(std::string provider) {
    auto self = shared_from_this();
    if (provider == "apple" && HostLoginConstants::servicesId.empty()) throw vellicor::VellicorError("signin_unavailable");
    // From here on this computer is not admitted, whatever the outcome.
    auto removing = removeMarker(admittedStore_);
    co_await runtime::runOn(form_->executor(), std::move(removing));
    auto request = co_await form_->makeRequest(std::move(provider), false, std::nullopt, std::nullopt);
    // The new sign-in replaced whatever an unfinished sign-out had left.
    if (pending()) {
        try {
            auto clearing = setPending(self, false);
            co_await runtime::runOn(form_->executor(), std::move(clearing));
        } catch (const runtime::Cancelled&) {
            request->close();
            throw;
        } catch (...) {
        }
    }
    co_return std::make_shared<LibraryJoinRequest>(std::move(request), client_, admittedStore_, services_.awaitReply,
                                                   form_->executor());
}

// Signing out -----------------------------------------------------------------------------------

// Not a coroutine: the removals start in this very call, as a task of their own on the
// coordinator's strand, so a caller cancelled after it asked cannot skip the later ones (a
// cancelled coroutine may await nothing more) nor leave an unfinished one unrecorded.
// Cancelling the caller ends its wait at once while the removals go on. They are not bounded:
// cutting them short is the very thing to avoid, the registry call ends by its own request
// time-out, and a keyring may rightly wait for the user to unlock it.
runtime::Awaitable<void> LibraryHostLogin::signOut() {
    auto removing = signOutSteps(shared_from_this());
    return runtime::Task<void>::spawn(form_->executor(), std::move(removing)).value();
}

runtime::Awaitable<void> LibraryHostLogin::signOutSteps(std::shared_ptr<LibraryHostLogin> self) {
    const auto work = self->form_->executor();
    try {
        auto leaving = leaveRegistry(self->client_);
        co_await runtime::runOn(work, std::move(leaving));
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        // An unreachable registry does not keep the user signed in.
    }
    std::exception_ptr keyError;
    try {
        // Leaving drops the key; this catches a key that could not be dropped then, which would
        // otherwise stay behind unnoticed.
        auto dropping = dropKey(self->keys_);
        co_await runtime::runOn(work, std::move(dropping));
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        keyError = std::current_exception();
    }
    std::exception_ptr formError;
    try {
        co_await self->form_->signOutLocal();
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        formError = std::current_exception();
    }
    std::exception_ptr markerError;
    try {
        auto removing = removeMarker(self->admittedStore_);
        co_await runtime::runOn(work, std::move(removing));
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        markerError = std::current_exception();
    }
    const bool unfinished = keyError || formError || markerError;
    if (unfinished || self->pending()) {
        try {
            auto recording = setPending(self, unfinished);
            co_await runtime::runOn(work, std::move(recording));
        } catch (const runtime::Cancelled&) {
            throw;
        } catch (...) {
            runtime::log::get("login")->error("the unfinished sign-out could not be recorded");
        }
    }
    if (formError) std::rethrow_exception(formError);
    if (markerError) std::rethrow_exception(markerError);
    if (keyError) std::rethrow_exception(keyError);
}

runtime::Awaitable<void> LibraryHostLogin::removeLocally(std::shared_ptr<LibraryHostLogin> self) {
    std::exception_ptr error;
    try {
        self->keys_->deleteKey();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await self->form_->signOutLocal();
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    try {
        self->admittedStore_->remove(admittedItem);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
}

runtime::Awaitable<void> LibraryHostLogin::leaveRegistry(std::shared_ptr<vellicor::KeyholeClient> client) {
    co_await client->leave();
}

runtime::Awaitable<void> LibraryHostLogin::removeMarker(std::shared_ptr<vellicor::PassStore> store) {
    store->remove(admittedItem);
    co_return;
}

runtime::Awaitable<void> LibraryHostLogin::dropKey(std::shared_ptr<vellicor::DeviceKeys> keys) {
    keys->deleteKey();
    co_return;
}

runtime::Awaitable<void> LibraryHostLogin::setPending(std::shared_ptr<LibraryHostLogin> self, bool pending) {
    if (self->services_.defaults) self->services_.defaults->setBool(signOutPendingKey, pending);
    co_return;
}

bool LibraryHostLogin::pending() const {
    return services_.defaults && services_.defaults->boolValue(signOutPendingKey).value_or(false);
}

// Synchronous requirements ---------------------------------------------------------------------

std::optional<std::string> LibraryHostLogin::signalHeader() { return client_->header("GET", signedSignalURL_, {}); }

void LibraryHostLogin::useServerTime(std::int64_t serverMillis) { client_->useServerTime(serverMillis); }

void LibraryHostLogin::forgetAdmission() { admittedStore_->remove(admittedItem); }

}  // namespace quillon
