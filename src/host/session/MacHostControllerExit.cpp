// The end of a listen: the helper's exit, the clean-up after it, the decision whether to
// listen again, and the timer of the next listen.

#include <algorithm>
#include <array>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

// Errors of the signalling service itself (the broker), as opposed to the peer connection.
bool isBrokerLoss(const std::string& code) {
    // Matching is exact; any other code counts as a loss of the peer connection and gets the peer
    // wording.
    static constexpr std::array<std::string_view, 4> kBroker = {"SIGNAL_CONNECT_FAILED", "SIGNAL_DISCONNECTED",
                                                                "ROOM_BUSY", "TIME_OFF"};
    return std::find(kBroker.begin(), kBroker.end(), code) != kBroker.end();
}

// The losses after which the room the helper held may still be reclaimed.
bool keepsRoomReclaims(const std::string& code) {
    // TIME_OFF is a broker loss yet absent here: after it an unregistered helper's reclaim count
    // stays at the zero exitDecision set.
    return code == "SIGNAL_CONNECT_FAILED" || code == "SIGNAL_DISCONNECTED" || code == "ROOM_BUSY";
}

}  // namespace

// Moves the gate generation, catalog refresh revision and input revision on, so work holding the
// old values sees a mismatch, and fails a pending registration wait at once. The recovery and
// release tasks are returned for the caller to await; only recoveryTask_ is cleared.
MacHostController::EndingWork MacHostController::fenceEndingListen() {
    gate_.advance();
    catalog_->advanceRefreshRevision();
    ++inputRevision_;

    EndingWork work{recoveryTask_, releaseTask_};
    if (work.recovery.valid()) work.recovery.cancel();
    if (registrationWaiter_) {
        // Wakes the preparation waiting in awaitRegistration instead of letting recoveryEventWait
        // run out.
        registrationWaiter_->continuation.fail(HostFailure("OPERATION_CANCELLED", "回復世代が変更されました。"));
        registrationWaiter_.reset();
    }
    recoveryTask_ = {};
    recoveryPhase_ = HostRecoveryPhase::legacy();
    return work;
}

// The comparison ignores exits of a helper already replaced or let go. What exitDecision needs is
// copied into the snapshot now, as the clean-up suspends and the live fields may change meanwhile.
void MacHostController::exited(std::int32_t status, std::shared_ptr<TransportSession> child) {
    if (!transport_ || transport_ != child) return;

    auto [recovery, release] = fenceEndingListen();

    ExitSnapshot snapshot;
    snapshot.ending = sessionEnd_;
    snapshot.invalid = sessionEndInvalid_;
    snapshot.generation = gate_.generation;
    // Moving from an optional leaves it engaged, hence the explicit reset.
    snapshot.lostSignal = std::move(signalLoss_);
    signalLoss_.reset();
    snapshot.registered = childRegistered_;
    snapshot.sawViewer = childSawViewer_;
    // A missing follow-up counts as incomplete, so the session end is not accepted later.
    snapshot.followupComplete = endFollowup_ && endFollowup_->complete();

    transportLog_->error("exit code={} ending={} invalid={} followup={} connected={}", status,
                         snapshot.ending ? HostSessionEnd::rawValue(snapshot.ending->reason()) : "none",
                         snapshot.invalid, snapshot.followupComplete, connected_.get());

    auto endCleanup = endCleanupTask_;
    listening_.set(false);
    connected_.set(false);
    cancelHeartbeat();
    cancelControlTail();

    // Detached now and released inside exitCleanup, which holds the controller through
    // shared_from_this across its waits.
    auto media = detachSurface();
    exitCleanupTask_ = runtime::Task<void>::spawn(
        services_.mainExecutor,
        exitCleanup(shared_from_this(), std::move(child), status, std::move(snapshot), std::move(media),
                    std::move(recovery), std::move(release), std::move(endCleanup)));
}

runtime::Awaitable<void> MacHostController::exitCleanup(std::shared_ptr<MacHostController> self,
                                                        std::shared_ptr<TransportSession> child, std::int32_t status,
                                                        ExitSnapshot snapshot, MediaResources media,
                                                        runtime::Task<void> recovery, runtime::Task<bool> release,
                                                        runtime::Task<bool> endCleanup) {
    // A recovery still running past its bound may yet start media of this listen: the release
    // is then not confirmed, and listening is given up as after a failed release.
    const bool settled = !recovery.valid() || co_await self->settleCancelled(recovery, "recovery");

    // When both exist only the end-of-session release counts: it waits for the other itself.
    bool released = true;
    // A false result here, or an unsettled recovery, makes exitDecision give up listening.
    if (release.valid()) released = co_await resultOf(release);
    if (endCleanup.valid()) released = co_await resultOf(endCleanup);
    if (!settled) {
        self->transportLog_->error("exit clean-up: not ended cleanly, the recovery was still running");
        self->showUnsettledRelease();
        released = false;
    }

    // These run even when released is false; only an exception from them skips exitDecision.
    std::exception_ptr failure;
    try {
        co_await self->cleanup(std::move(media));
        co_await self->retryStranded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string detail = "接続終了後の解放に失敗しました: " + ErrorText::describe(failure);
        self->show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
        // Same guard as exitDecision; when it holds, the listen's fields are cleared and
        // wantsListening_ is dropped, so no re-listen follows.
        if (self->gate_.generation == snapshot.generation && self->transport_ == child && !self->stopping_) {
            self->transport_.reset();
            self->endCleanupTask_ = {};
            self->sessionEnd_.reset();
            self->endFollowup_.reset();
            self->sessionEndInvalid_ = false;
            self->childConnected_ = false;
            self->roomReclaims_ = 0;
            self->wantsListening_ = false;
        }
        co_return;
    }
    self->exitDecision(child, status, snapshot, released);
}

// Resets the per-listen fields first; roomReclaims_ is read out before zeroing so a signal loss
// can carry it to the next listen.
void MacHostController::exitDecision(const std::shared_ptr<TransportSession>& child, std::int32_t status,
                                     const ExitSnapshot& snapshot, bool released) {
    // A newer listen or a stop owns the state now.
    if (gate_.generation != snapshot.generation || transport_ != child || stopping_) return;

    transport_.reset();
    endCleanupTask_ = {};
    sessionEnd_.reset();
    endFollowup_.reset();
    sessionEndInvalid_ = false;
    childConnected_ = false;
    const std::int64_t reclaims = roomReclaims_;
    roomReclaims_ = 0;

    // Stranded resources would make listen refuse with CAPTURE_STOP_FAILED.
    if (!released || !stranded_.empty()) {
        wantsListening_ = false;
        return;
    }

    // Accepted only with the implied status: 0 for sessionReplaced, 1 otherwise. A replaced
    // session exiting with 1 fails here and, ending being set, fails the signal-loss branch too,
    // so listening ends.
    if (snapshot.ending && !snapshot.invalid && snapshot.followupComplete) {
        const bool replaced = snapshot.ending->reason() == HostSessionEnd::Reason::sessionReplaced;
        if ((replaced && status == 0) || (!replaced && status == 1)) {
            if (wantsListening_) scheduleRearm(snapshot.sawViewer);
            return;
        }
    }

    if (!snapshot.ending && snapshot.lostSignal && !snapshot.invalid && status == 1 && wantsListening_) {
        // nullopt means a rearm timer is already pending; the code then falls through to giving
        // up.
        if (const auto delay = scheduleRearm(snapshot.sawViewer)) {
            // A registered helper sets the count to 4; an unregistered one keeps the earlier count
            // only for keepsRoomReclaims codes, else it stays 0.
            if (snapshot.registered) {
                roomReclaims_ = 4;
            } else if (keepsRoomReclaims(*snapshot.lostSignal)) {
                roomReclaims_ = reclaims;
            }
            showRelistenMessage(*snapshot.lostSignal, *delay);
            return;
        }
    }

    // Every other exit ends listening; the user hears of it only while the login is admitted.
    wantsListening_ = false;
    if (loginState_.get() == HostLoginState::admitted) {
        show(HostL10n::format("通信部品が終了しました（%d）。「このMacを接続」から受付を再開してください。",
                              {std::to_string(status)}));
    }
}

void MacHostController::showUnsettledRelease() {
    const std::string detail = "接続終了後の解放に失敗しました: 回復処理の終了を確認できませんでした。";
    show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
}

// A delay of 0, as after a viewer, uses the wording without seconds; a delay of 8 fills the %d
// slot with 8.
void MacHostController::showRelistenMessage(const std::string& lostSignal, std::uint64_t delay) {
    const bool broker = isBrokerLoss(lostSignal);
    if (delay > 0) {
        const auto key = broker ? "接続仲介との通信が切れました（%@）。%d秒後に受付を再開します。"
                                : "相手との接続が切れました（%@）。%d秒後に受付を再開します。";
        show(HostL10n::format(key, {lostSignal, std::to_string(static_cast<std::int64_t>(delay))}));
    } else {
        const auto key = broker ? "接続仲介との通信が切れました（%@）。受付を再開します。"
                                : "相手との接続が切れました（%@）。受付を再開します。";
        show(HostL10n::format(key, {lostSignal}));
    }
}

// Listening again ----------------------------------------------------------------------------------

std::optional<std::uint64_t> MacHostController::scheduleRearm(bool afterViewer) {
    // nullopt means nothing was started; otherwise the returned delay, in seconds, is what the
    // timer sleeps.
    if (!wantsListening_ || rearmTask_.valid() || stopping_) return std::nullopt;
    // A viewer that began to connect is served again at once, and the back-off is kept.
    const std::uint64_t delay = afterViewer ? 0 : static_cast<std::uint64_t>(rearmBackoff_.nextDelay().count());
    // Holds a weak reference and the current gate generation, so a destroyed controller or a newer
    // listen makes the timer a no-op.
    rearmTask_ = runtime::Task<void>::spawn(services_.mainExecutor,
                                            rearmTimer(weak_from_this(), delay, gate_.generation, services_.sleep));
    return delay;
}

runtime::Awaitable<void> MacHostController::rearmTimer(std::weak_ptr<MacHostController> weak, std::uint64_t delay,
                                                       std::uint64_t generation, runtime::Sleeper sleep) {
    try {
        co_await sleep(std::chrono::seconds(delay));
    } catch (...) {
        co_return;  // cancelled
    }
    auto self = weak.lock();
    if (!self || co_await runtime::isCancelled()) co_return;
    if (self->gate_.generation != generation || !self->wantsListening_ || self->stopping_) co_return;
    // Cleared first, since listen refuses while rearmTask_ is valid.
    self->rearmTask_ = {};
    // Deferred through resumeAfterReleaseIfNeeded while a transition or release runs;
    // selectDuringRecovery calls it again at its end.
    self->restartWhenSettled_ = true;
    self->resumeAfterReleaseIfNeeded();
}

// Acts only when a restart was requested and no transition, release, stop, helper or stranded
// resource remains; clearing the flag first lets listen's own check pass and keeps a throwing
// listen from being retried.
void MacHostController::resumeAfterReleaseIfNeeded() {
    if (!restartWhenSettled_ || !wantsListening_ || transitioning_ || releasing_ || stopping_ || transport_ ||
        !stranded_.empty()) {
        return;
    }
    restartWhenSettled_ = false;
    try {
        listen();
    } catch (...) {
        // A failed listen is shown, not propagated, and dropping wantsListening_ stops further
        // rearms.
        wantsListening_ = false;
        show(ErrorText::describe(std::current_exception()));
    }
}

}  // namespace quillon
