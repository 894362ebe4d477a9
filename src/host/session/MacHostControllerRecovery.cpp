// Recovery generations as the helper's events start and advance them: a generation change
// takes the picture apart and waits for the viewer, then the next generation is prepared; the
// commit follows the new stream's video epoch.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"

namespace quillon {

namespace {

// The largest generation or surface number after which another change still fits the
// viewer's numbers (2^53 - 2).
constexpr std::int64_t kLastChangeable = HostRecoveryEpoch::kMaxNumber - 1;

}  // namespace

// Starts a new recovery generation at once and hands the rest to changeGeneration: the previous
// recovery task, the viewer command tail and any pending release are passed along so they are all
// settled before the old media are stopped.
void MacHostController::beginRecovery(const std::shared_ptr<TransportSession>& child, bool disconnected) {
    // Both numbers are checked before either grows: recoveryNumber_ is incremented below and
    // surfaceID_ in detachSurface. A value equal to kLastChangeable still passes and becomes
    // kMaxNumber.
    if (recoveryNumber_ > kLastChangeable || surfaceID_ > kLastChangeable) {
        reject("TRANSPORT_RESPONSE_INVALID", "回復世代の上限に達しました。");
        return;
    }
    const auto number = ++recoveryNumber_;
    // The handle is kept after cancelling so that changeGeneration can wait for the old generation
    // to end before it cleans up.
    auto previous = recoveryTask_;
    if (previous.valid()) previous.cancel();
    // A registration wait from the older generation is failed and cleared here, so it cannot be
    // settled by this generation's events.
    if (registrationWaiter_) {
        registrationWaiter_->continuation.fail(HostFailure("OPERATION_CANCELLED", "前の回復世代を終了しました。"));
        registrationWaiter_.reset();
    }
    auto commands = cancelControlTail();
    auto release = releaseTask_;
    // Raising these revisions makes checks taken against the older values fail, such as a
    // selection or listing still awaiting.
    ++inputRevision_;
    gate_.advance();
    catalog_->advanceRefreshRevision();
    resumedInputID_.reset();
    cancelHeartbeat();
    // On a lost link, connected_ goes false, so changeGeneration parks in waitingForConnected
    // until resumeRecoveryPreparation is called while connected. Otherwise the heartbeat is put
    // back on the new child.
    if (disconnected) {
        connected_.set(false);
    } else {
        installHeartbeat(child);
    }
    // detachSurface advances surfaceID_ and takes capture and audio off the controller; the media
    // travel to changeGeneration to be stopped.
    auto media = detachSurface();
    recoveryPhase_ = HostRecoveryPhase::cleaning();
    show("直接接続を準備しています");
    recoveryTask_ = runtime::Task<void>::spawn(
        services_.mainExecutor, changeGeneration(weak_from_this(), std::move(previous), std::move(commands),
                                                 std::move(release), number, child, std::move(media)));
}

// Each await in the recovery is followed by this check before anything is changed or reported.
bool MacHostController::generationCurrent(std::int64_t number, const std::shared_ptr<TransportSession>& child,
                                          bool cancelled) const {
    return !cancelled && recoveryNumber_ == number && transport_ == child && !stopping_;
}

runtime::Awaitable<void> MacHostController::changeGeneration(std::weak_ptr<MacHostController> weak,
                                                             runtime::Task<void> previous, runtime::Task<void> commands,
                                                             runtime::Task<bool> release, std::int64_t number,
                                                             std::shared_ptr<TransportSession> child,
                                                             MediaResources media) {
    auto self = weak.lock();
    if (!self) co_return;
    if (previous.valid()) co_await self->settleCancelled(previous, "recovery");
    if (commands.valid()) co_await self->settleCancelled(commands, "viewer command");
    // A release whose result is false stops the generation without stopping these media. The
    // failure is reported only if the generation is still current.
    if (release.valid() && !co_await resultOf(release)) {
        const bool cancelled = co_await runtime::isCancelled();
        if (self->generationCurrent(number, child, cancelled)) {
            self->reject("CAPTURE_STOP_FAILED", "前の映像取得を解放できませんでした。");
        }
        co_return;
    }
    // The failure is returned rather than thrown, so currency can be checked after the possibly
    // long stop before deciding whether to reject.
    std::exception_ptr failure = co_await self->cleanupFailure(std::move(media));
    const bool cancelledAfterCleanup = co_await runtime::isCancelled();
    const bool current = self->generationCurrent(number, child, cancelledAfterCleanup);
    if (failure) {
        if (current) self->reject("CAPTURE_STOP_FAILED", ErrorText::describe(failure));
        co_return;
    }
    if (!current) co_return;
    // Media left from an earlier failed release, or a release still in progress, would coexist
    // with the new stream, so the generation fails instead.
    if (!self->stranded_.empty() || self->releasing_) {
        self->reject("CAPTURE_STOP_FAILED", "前の映像取得が残っています。");
        co_return;
    }
    self->recoveryPhase_ = HostRecoveryPhase::waitingForConnected();
    // When already connected, preparation starts right away; otherwise a later connect must call
    // resumeRecoveryPreparation.
    if (self->connected_.get()) self->resumeRecoveryPreparation(child);
}

void MacHostController::resumeRecoveryPreparation(const std::shared_ptr<TransportSession>& child) {
    // Only one preparation can start per wait: the phase is left as cleaning before spawning, so a
    // second call returns here.
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::waitingForConnected || !connected_.get() || stopping_) {
        return;
    }
    const auto number = recoveryNumber_;
    recoveryPhase_ = HostRecoveryPhase::cleaning();
    // The previous handle belongs to the generation change that called this; it has ended.
    recoveryTask_ = runtime::Task<void>::spawn(
        services_.mainExecutor, runRecoveryPreparation(weak_from_this(), child, number, committedWindowID_, profile_));
}

runtime::Awaitable<void> MacHostController::runRecoveryPreparation(std::weak_ptr<MacHostController> weak,
                                                                   std::shared_ptr<TransportSession> child,
                                                                   std::int64_t number,
                                                                   std::optional<std::string> windowID,
                                                                   VideoProfile profile) {
    auto self = weak.lock();
    if (!self) co_return;
    std::exception_ptr failure;
    try {
        co_await self->prepareRecovery(child, number, std::move(windowID), std::move(profile), false);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is reported only when the generation is still current, by the same conditions as
    // generationCurrent. A stale or cancelled one ends silently.
    if (!failure) co_return;
    const bool cancelled = co_await runtime::isCancelled();
    if (!cancelled && self->recoveryNumber_ == number && self->transport_ == child && !self->stopping_) {
        self->rejectTransportEvent(ErrorText::describe(failure), true);
    }
}

void MacHostController::commitRecoveryIfReady(const std::shared_ptr<TransportSession>& child) {
    // This may be called repeatedly; it commits once, when the capture carrying the epoch's SSRC
    // has produced a timestamp on the epoch's surface and no start or release is pending.
    // Otherwise it returns and waits for the next call.
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::awaitingVideo) return;
    const auto epoch = *recoveryPhase_.epoch();
    if (startingCapture_ || !videoTimestamp_ || !capture_ || capture_->ssrc() != epoch.videoSourceSSRC ||
        epoch.surfaceID != surfaceID_ || releasing_ || !stranded_.empty()) {
        return;
    }
    const auto line = epoch.commitMessage(videoTimestamp_);
    child->send(line);
    // The committed phase is what resumeInput requires before it reopens input.
    recoveryPhase_ = HostRecoveryPhase::committed(epoch);
    publishState();
}

}  // namespace quillon
