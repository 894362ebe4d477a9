// Listening: the checks before a helper starts, its creation and start, and the helper a
// failed stop left running.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/login/HostLoginService.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"
#include "runtime/ResourcePaths.h"

namespace quillon {

std::filesystem::path MacHostController::transportPath() const {
    if (transportExecutable_) return *transportExecutable_;
    return runtime::ResourcePaths::libexec() / defaultTransportName;
}

void MacHostController::listen() {
    if (credentialState_.get() != CredentialState::ready || loginState_.get() != HostLoginState::admitted) {
        throw HostFailure("KEYCHAIN_READ_FAILED", "Macホストの接続鍵を利用できません。");
    }
    if (rearmTask_.valid() || restartWhenSettled_) {
        throw HostFailure("OPERATION_CANCELLED", "再受付を準備しています。");
    }
    if (stopping_ || transitioning_ || releasing_ || !stranded_.empty()) {
        throw HostFailure("CAPTURE_STOP_FAILED", "前の取得資源を解放するまで受付を開始できません。");
    }
    if (transport_ && !letGoOfLeftoverHelper()) return;

    const std::vector<std::string> stun = stunURLs_ ? *stunURLs_ : services_.bundledStunURLs();
    const auto header = login_->signalHeader();
    if (!header) throw HostFailure("KEYCHAIN_READ_FAILED", "Macホストの接続鍵を利用できません。");
    auto session = makeTransport();

    installHooks(session);
    catalog_->advanceRefreshRevision();
    gate_.owner = session;
    gate_.advance();
    transport_ = session;

    try {
        session->start(login_->signalURL(), *header, stun, 1);
    } catch (...) {
        // The helper may already run: it is stopped in the background, and it stays the
        // controller's helper (so listening waits) until that stop has ended.
        runtime::Task<void>::spawn(services_.mainExecutor, stopFailedStart(shared_from_this(), session));
        throw;
    }

    wantsListening_ = true;
    if (audioPermission_.get() == AudioPermission::failed) audioPermission_.set(AudioPermission::unknown);
    childConnected_ = false;
    childRegistered_ = false;
    childSawViewer_ = false;
    recoveryPhase_ = HostRecoveryPhase::legacy();
    recoveryNumber_ = 0;
    inputRevision_ = 0;
    committedWindowID_.reset();
    resumedInputID_.reset();
    usedVideoSSRC_.clear();
    sessionEnd_.reset();
    sessionEndInvalid_ = false;
    signalLoss_.reset();
    endFollowup_.reset();
    show("接続の受付を開始しています");
}

std::shared_ptr<TransportSession> MacHostController::makeTransport() {
    const auto path = transportPath();
    try {
        return TransportSession::create(services_.mainExecutor, *services_.blocking, *services_.launcher, path,
                                        services_.transportOptions);
    } catch (const HostFailure& failure) {
        if (failure.code() != "TRANSPORT_MISSING") throw;
        // Which file is missing is what the user (or whoever packaged the host) needs to know.
        transportLog_->error("transport helper missing: {}", path.string());
        throw HostFailure::withMessage(failure.code(), failure.message() + " (" + path.string() + ")",
                                       failure.diagnosticDetail() + " (" + path.string() + ")");
    }
}

void MacHostController::installHooks(const std::shared_ptr<TransportSession>& session) {
    std::weak_ptr<MacHostController> weakSelf = weak_from_this();
    std::weak_ptr<TransportSession> weakSession = session;
    session->onEvent = [weakSelf, weakSession](const nlohmann::json& event) {
        auto self = weakSelf.lock();
        auto child = weakSession.lock();
        if (!self || !child || self->transport_ != child || self->stopping_) return;
        self->receive(event, child);
    };
    session->onExit = [weakSelf, weakSession](std::int32_t status) {
        auto self = weakSelf.lock();
        auto child = weakSession.lock();
        if (!self || !child || self->transport_ != child || self->stopping_) return;
        self->exited(status, child);
    };
}

// A helper that survived a stop (it ignored the stop line and the termination request) is no
// longer the gate's owner, yet it stays the controller's helper, and every later listen would
// quietly do nothing. Such a helper is let go so that a new one can start: its events and its
// exit are no longer heard, and the process layer still reaps it whenever it ends. A helper
// that still owns the gate belongs to a listen (or a failed start being stopped): then this
// returns false and the listen does nothing.
bool MacHostController::letGoOfLeftoverHelper() {
    if (gate_.ownedBy(transport_)) return false;
    auto leftover = std::move(transport_);
    transport_.reset();
    leftover->onEvent = nullptr;
    leftover->onExit = nullptr;
    transportLog_->error("left a helper that did not stop: running={}", leftover->isRunning());
    return true;
}

runtime::Awaitable<void> MacHostController::stopFailedStart(std::shared_ptr<MacHostController> self,
                                                            std::shared_ptr<TransportSession> session) {
    std::exception_ptr error;
    try {
        co_await session->stopAndWait();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) self->show(ErrorText::describe(error));
    if (self->transport_ == session) self->transport_.reset();
}

}  // namespace quillon
