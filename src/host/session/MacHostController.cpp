/*
 * Owns the host's login and credential state and moves it through restoring, admission and
 * sign-out. create checks its inputs and returns a shared controller, since later work reaches it
 * through weak_from_this and shared_from_this. Admission comes from the join model's callback or
 * from a restore that finds the login admitted, and both paths then call listen. active and
 * peerActive tell asynchronous work whether its generation still owns the transport gate.
 */
#include "host/session/MacHostController.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/input/HostInput.h"
#include "host/login/HostJoinModel.h"
#include "host/login/HostLoginFailure.h"
#include "host/login/HostLoginMessage.h"
#include "host/login/HostLoginService.h"
#include "host/media/ProcessAudio.h"
#include "host/session/ErrorText.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Log.h"
#include "runtime/Shielded.h"

namespace quillon {

std::shared_ptr<MacHostController> MacHostController::create(Services services, Components components) {
    if (!components.login || !components.catalog || !components.input) {
        throw std::invalid_argument("MacHostController needs a login service, a window catalog and remote input");
    }
    if (services.launcher == nullptr || !services.sleep || !services.audioNative || services.network == nullptr ||
        services.blocking == nullptr || !services.makeVideoCapture) {
        throw std::invalid_argument("MacHostController needs every service");
    }
    return std::shared_ptr<MacHostController>(new MacHostController(std::move(services), std::move(components)));
}

MacHostController::MacHostController(Services services, Components components)
    : login_(std::move(components.login)),
      stunURLs_(std::move(components.stunURLs)),
      transportExecutable_(std::move(components.transportExecutable)),
      catalog_(std::move(components.catalog)),
      catalogLog_(runtime::log::get("window-list")),
      transportLog_(runtime::log::get("Transport")),
      audioLog_(runtime::log::get("audio")),
      input_(std::move(components.input)),
      services_(std::move(services)) {
    // The status starts with the same text that restore shows while checking credentials.
    show("接続鍵を確認しています");
    auto native = services_.audioNative;
    auto encode = services_.audioEncodeExecutor;
    // The audio hooks capture copies of the service handles, not the controller, so they stay
    // usable without it.
    probeAudioPermission = [native, encode](std::int32_t pid, std::uint32_t processID) {
        ProcessAudio::probePermission(native, encode, pid, processID);
    };
    anyAudioProcess = [native] { return ProcessAudio::anyAudioProcess(*native); };
}

MacHostController::~MacHostController() {
    // Tasks that hold the controller weakly would find it gone anyway; cancelling them ends
    // their waits now instead of whenever those would have ended.
    for (const auto* task : {&rearmTask_, &tick_, &controlTail_, &recoveryTask_, &videoEpochWatch_}) {
        if (task->valid()) task->cancel();
    }
    if (restoreTask_.valid()) restoreTask_.cancel();
}

// Status texts passed here are keys into the HostL10n table; the localized result becomes the
// status.
void MacHostController::show(std::string_view text) {
    setStatusText(runtime::Bundle::main().localizedString(text, HostL10n::kTable));
}

std::shared_ptr<HostJoinModel> MacHostController::join() {
    if (!join_) {
        std::weak_ptr<MacHostController> weak = weak_from_this();
        // The join model is built once, on first use. Its admit callback holds the controller
        // weakly, so the model never keeps it alive and a late admission after destruction is
        // ignored.
        join_ = HostJoinModel::create(
            login_,
            [weak] {
                if (auto self = weak.lock()) self->markAdmitted();
            },
            services_.mainExecutor);
    }
    return join_;
}

void MacHostController::markAdmitted() {
    loginState_.set(HostLoginState::admitted);
    credentialState_.set(CredentialState::ready);
    // A failure to start listening is shown as the status instead of escaping into the join
    // model's callback.
    try {
        listen();
    } catch (...) {
        show(ErrorText::describe(std::current_exception()));
    }
}

// Restoring -------------------------------------------------------------------------------------

void MacHostController::restore() {
    const auto state = credentialState_.get();
    // Only a checking or stopped controller restores; any other state returns at once.
    if (state != CredentialState::checking && state != CredentialState::stopped) return;
    if (restoreTask_.valid()) {
        // While a restore is already running, a request from stopped is remembered and replayed
        // when that run ends; a request from checking is dropped.
        if (state == CredentialState::stopped) restartAfterRestore_ = true;
        return;
    }
    restartAfterRestore_ = false;
    credentialState_.set(CredentialState::checking);
    show("接続鍵を確認しています");
    // Each run gets a new revision, so an older run that finishes later sees the mismatch and
    // drops its result.
    const auto revision = ++restoreRevision_;
    restoreTask_ = runtime::Task<void>::spawn(services_.mainExecutor, runRestore(weak_from_this(), login_, revision));
}

runtime::Awaitable<void> MacHostController::runRestore(std::weak_ptr<MacHostController> weak,
                                                       std::shared_ptr<HostLoginService> login,
                                                       std::uint64_t revision) {
    // The reading is an operation of its own: a stop cancels this task, not the reading, and
    // its result is still waited for and then dropped.
    std::optional<HostLoginState> state;
    // The reading's failure is kept rather than thrown, so the controller can still be looked up
    // and put into the failed state.
    std::exception_ptr error;
    try {
        auto reading = login->restore();
        state = co_await runtime::shielded(std::move(reading));
    } catch (...) {
        error = std::current_exception();
    }

    auto self = weak.lock();
    if (!self) co_return;
    // The handle is cleared first so that the restore() call just below sees no running task and
    // can start a new run.
    self->restoreTask_ = {};
    if (self->restartAfterRestore_ && self->credentialState_.get() == CredentialState::stopped) {
        self->restartAfterRestore_ = false;
        self->restore();
        co_return;
    }
    // A cancelled task or a newer revision means this result is stale, and it is dropped without
    // touching any state.
    if (co_await runtime::isCancelled() || self->restoreRevision_ != revision) co_return;

    if (error) {
        self->credentialState_.set(CredentialState::failed);
        self->show(HostLoginMessage::text(HostLoginMessage::code(error)));
        co_return;
    }
    self->loginState_.set(*state);
    if (*state == HostLoginState::admitted) {
        self->credentialState_.set(CredentialState::ready);
        try {
            self->listen();
        } catch (...) {
            self->show(ErrorText::describe(std::current_exception()));
        }
    } else {
        self->credentialState_.set(CredentialState::missing);
        self->show("接続設定を待っています");
    }
}

// Signing out -----------------------------------------------------------------------------------

runtime::Awaitable<void> MacHostController::signOut() {
    auto self = shared_from_this();
    const bool stopped = co_await stop();
    // If the stop can't be confirmed, sign-out stops here and leaves the login untouched.
    if (!stopped) throw HostFailure("CAPTURE_STOP_FAILED", "受付の終了を確認できないためサインアウトしません。");

    auto model = join();
    model->discard();
    model->setPhase(HostJoinModel::Phase::idle());

    std::exception_ptr signOutError;
    // Both login calls are attempted whatever the other does, so the state is reset before any
    // error is rethrown; a sign-out error wins over a restore error.
    try {
        co_await login_->signOut();
    } catch (...) {
        signOutError = std::current_exception();
    }
    std::exception_ptr restoreError;
    try {
        const auto state = co_await login_->restore();
        loginState_.set(state);
    } catch (...) {
        restoreError = std::current_exception();
    }
    // The credentials count as missing even when the restore reports an admitted login.
    credentialState_.set(CredentialState::missing);
    show("接続設定を待っています");
    if (signOutError) throw HostLoginFailure(HostLoginMessage::code(signOutError));
    if (restoreError) throw HostLoginFailure(HostLoginMessage::code(restoreError));
}

// The signing clock -------------------------------------------------------------------------------

bool MacHostController::correctSigningClock(std::int64_t serverMillis) {
    // A helper reports the service's time when the service refused our signature's time. A
    // report far from this computer's clock would move every later signature just as far, so
    // it is believed only within a bound; the service's own answers still correct the clock.
    const std::int64_t local = services_.wallNow();
    // This is the bound in milliseconds. With a bound of 300000 and a local time of 1000000000000,
    // reports from 999999700000 to 1000000300000 inclusive are believed.
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(maxSigningClockCorrection).count();
    // Compared on our side of the subtraction, so no report can overflow it.
    if (serverMillis > local + bound || serverMillis < local - bound) {
        // A refused report leaves the signing clock unchanged.
        transportLog_->error("signing clock correction refused: server={} local={}", serverMillis, local);
        return false;
    }
    login_->useServerTime(serverMillis);
    return true;
}

// Gate checks -------------------------------------------------------------------------------------

bool MacHostController::active(std::uint64_t generation, const std::shared_ptr<TransportSession>& child,
                               bool cancelled) const {
    // Without an explicit child, the controller's current transport stands in. Work is active only
    // while connected, not stopping and not cancelled, and only while its generation and helper
    // still own the gate.
    const auto helper = child ? child : transport_;
    return connected_.get() && !stopping_ && !cancelled && helper && gate_.generation == generation &&
           gate_.ownedBy(helper);
}

// Peer work needs its own child: there is no fallback to the current transport, and the peer
// generation is compared instead.
bool MacHostController::peerActive(std::uint64_t peerGeneration, const std::shared_ptr<TransportSession>& child,
                                   bool cancelled) const {
    return connected_.get() && !stopping_ && !cancelled && child && gate_.peerGeneration == peerGeneration &&
           gate_.ownedBy(child);
}

}  // namespace quillon
