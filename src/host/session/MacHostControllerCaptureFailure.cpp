// The one reaction to a failure of the running picture (its capture, the window list or the
// window's liveness check), in the way the recovery phase requires, and the releases that
// follow it.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"

namespace quillon {

// Called for any failure of the running picture, and chooses one of three releases by the recovery
// phase: a legacy phase releases and then lists windows again, a resumed phase with a live
// transport moves the viewer to an empty surface, and any other phase ends the session and listens
// again.
void MacHostController::captureFailed(const HostFailure& failure) {
    // With no viewer or a release already under way, the failure changes nothing, so a second
    // failure during a release does not start a second one.
    if (!connected_.get() || releasing_) return;
    show(failure.message());

    const auto kind = recoveryPhase_.kind();
    if (kind == HostRecoveryPhase::Kind::legacy) {
        // The generation is captured so that legacyRelease can tell, once media is released,
        // whether anything has replaced this picture since; a newer generation makes it skip the
        // error and the window list.
        const auto generation = ++gate_.generation;
        catalog_->advanceRefreshRevision();
        auto media = detachSurface();
        // Set before publishState so the published state already shows the release; releaseMedia
        // clears it when cleanup ends, whether or not cleanup failed.
        releasing_ = true;
        publishState();
        releaseTask_ = runtime::Task<bool>::spawn(
            services_.mainExecutor, legacyRelease(weak_from_this(), std::move(media), generation, failure));
        return;
    }
    // If a transition is already running or no transport exists, control falls through to the
    // teardown below instead.
    if (kind == HostRecoveryPhase::Kind::resumed && !transitioning_ && transport_) {
        // A confirmed generation survives: the viewer is taken to a generation without a window.
        transitioning_ = true;
        recoveryTask_ =
            runtime::Task<void>::spawn(services_.mainExecutor, resumedRelease(weak_from_this(), transport_, failure));
        return;
    }

    // A generation in preparation cannot show the failure: the session ends and is listened
    // for again.
    gate_.advance();
    catalog_->advanceRefreshRevision();
    ++inputRevision_;
    resumedInputID_.reset();
    recoveryPhase_ = HostRecoveryPhase::cleaning();
    connected_.set(false);
    cancelHeartbeat();
    // The coroutine waiting for a registration is failed rather than left waiting, because the
    // phase it waits on is now cleaning.
    if (registrationWaiter_) {
        registrationWaiter_->continuation.fail(HostFailure("OPERATION_CANCELLED", "回復世代が変更されました。"));
        registrationWaiter_.reset();
    }
    if (recoveryTask_.valid()) recoveryTask_.cancel();
    cancelControlTail();
    auto media = detachSurface();
    releasing_ = true;
    releaseTask_ =
        runtime::Task<bool>::spawn(services_.mainExecutor, tearDownRelease(weak_from_this(), std::move(media)));
    // The rearm flag makes stopAfterRejection listen again after the stop, instead of leaving
    // listening off.
    rejectTransportEvent(failure.message(), true);
}

// Media is released first. The error and the new window list go out only if the captured
// generation is still active and the task was not cancelled. Resuming after the release happens in
// every case once the controller is still alive. The result is whether the cleanup succeeded.
runtime::Awaitable<bool> MacHostController::legacyRelease(std::weak_ptr<MacHostController> weak, MediaResources media,
                                                          std::uint64_t generation, HostFailure failure) {
    // The task holds only a weak reference, so a controller destroyed before the task runs ends it
    // with false.
    auto self = weak.lock();
    if (!self) co_return false;
    const bool released = co_await self->releaseMedia(std::move(media));
    const bool cancelled = co_await runtime::isCancelled();
    if (self->active(generation, nullptr, cancelled)) {
        self->sendError(std::nullopt, failure.code(), failure.message());
        co_await self->publishWindows(generation);
    }
    self->resumeAfterReleaseIfNeeded();
    co_return released;
}

runtime::Awaitable<void> MacHostController::resumedRelease(std::weak_ptr<MacHostController> weak,
                                                           std::shared_ptr<TransportSession> child,
                                                           HostFailure failure) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->returnToEmptySurface(std::move(child));
    // The flag is cleared before the error is sent, so another failure reported in reaction to
    // that error can start a new transition.
    self->transitioning_ = false;
    self->resumeAfterReleaseIfNeeded();
    self->sendError(std::nullopt, failure.code(), failure.message());
}

runtime::Awaitable<bool> MacHostController::tearDownRelease(std::weak_ptr<MacHostController> weak,
                                                            MediaResources media) {
    auto self = weak.lock();
    if (!self) co_return false;
    const bool released = co_await self->releaseMedia(std::move(media));
    co_return released;
}

// releasing_ is cleared whatever the outcome. A cleanup failure is shown as CAPTURE_STOP_FAILED in
// the status line, and the result is false.
runtime::Awaitable<bool> MacHostController::releaseMedia(MediaResources media) {
    std::exception_ptr stopFailure = co_await cleanupFailure(std::move(media));
    releasing_ = false;
    if (!stopFailure) co_return true;
    const auto detail = "取得の後始末に失敗しました: " + ErrorText::describe(stopFailure);
    show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
    co_return false;
}

runtime::Awaitable<void> MacHostController::returnToEmptySurface(std::shared_ptr<TransportSession> child) {
    auto self = shared_from_this();
    // The number identifies this recovery; a later call raises recoveryNumber_, and the check at
    // the end then suppresses this call's failure report.
    const auto number = ++recoveryNumber_;
    // Raising the input revision makes commands queued for the old surface answer that they have
    // expired instead of running.
    ++inputRevision_;
    resumedInputID_.reset();
    ++gate_.generation;
    catalog_->advanceRefreshRevision();
    auto media = detachSurface();
    recoveryPhase_ = HostRecoveryPhase::cleaning();

    std::exception_ptr failure;
    try {
        co_await cleanup(std::move(media));
        std::optional<std::string> noWindow;
        // Recovery is prepared with no window, which leads the viewer to a generation without a
        // picture.
        co_await prepareRecovery(child, number, std::move(noWindow), profile_, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is reported only while this is still the latest recovery on the same transport and
    // no stop is running; otherwise newer work owns the session.
    if (failure && recoveryNumber_ == number && transport_ == child && !stopping_) {
        rejectTransportEvent(ErrorText::describe(failure), true);
    }
}

}  // namespace quillon
