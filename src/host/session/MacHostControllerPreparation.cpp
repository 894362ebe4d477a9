// Preparing a recovery generation (its window, its capture under a fresh SSRC, the
// announcement and the helper's registration) and switching windows while recovery is on.
// After every wait the generation must still be the newest one; a stale preparation ends
// with "OPERATION_CANCELLED" and changes nothing more.

#include <algorithm>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/input/InputTarget.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Sleep.h"
#include "runtime/Timeout.h"

namespace quillon {

namespace {

// The largest generation or surface number after which another change still fits.
constexpr std::int64_t kLastChangeable = HostRecoveryEpoch::kMaxNumber - 1;

// Each staleness check below throws this, so a stale preparation surfaces as OPERATION_CANCELLED.
HostFailure generationChanged() { return HostFailure("OPERATION_CANCELLED", "回復世代が変更されました。"); }

// Accepts 1 through kMaxNumber; 0 or kMaxNumber + 1 fail, which prepareRecovery reports as
// TRANSPORT_RESPONSE_INVALID.
bool inRange(std::int64_t number) { return number >= 1 && number <= HostRecoveryEpoch::kMaxNumber; }

}  // namespace

// True only while this number still owns the cleaning phase on the same connected helper, with no
// cancel, stop, release or stranded resources. The checks after registration and capture start use
// narrower conditions, as the phase has left cleaning by then.
bool MacHostController::preparationCurrent(std::int64_t number, const std::shared_ptr<TransportSession>& child,
                                           bool cancelled) const {
    return !cancelled && recoveryNumber_ == number && recoveryPhase_.kind() == HostRecoveryPhase::Kind::cleaning &&
           connected_.get() && transport_ == child && !stopping_ && !releasing_ && stranded_.empty();
}

// Steps run in order: confirm the window, create the capture under a fresh ssrc, check ranges,
// announce the epoch, wait for registration, then either commit with no video or start the capture
// and go on to audio and the commit. Without desiredID no capture exists, ssrc stays 0, and the
// epoch is committed without video.
runtime::Awaitable<void> MacHostController::prepareRecovery(std::shared_ptr<TransportSession> child,
                                                            std::int64_t number, std::optional<std::string> desiredID,
                                                            VideoProfile selectedProfile, bool explicitSelection) {
    // Keeps the controller alive across every suspension below.
    auto self = shared_from_this();
    const bool cancelledAtStart = co_await runtime::isCancelled();
    if (!preparationCurrent(number, child, cancelledAtStart)) throw generationChanged();

    std::optional<WindowCatalog::Entry> entry;
    if (desiredID) {
        const auto entries = co_await catalog_->refresh();
        const bool cancelledAfterListing = co_await runtime::isCancelled();
        if (!preparationCurrent(number, child, cancelledAfterListing)) throw generationChanged();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const WindowCatalog::Entry& listed) { return listed.id == *desiredID; });
        // A minimised window is refused like a missing one.
        if (found == entries.end() || found->minimized) {
            throw HostFailure("WINDOW_NOT_FOUND", "元の窓の寿命を確認できませんでした。");
        }
        entry = *found;

        auto target = InputTarget::of(*entry);
        // The explicit path takes the window from input_ after select, failing with
        // WINDOW_UNAVAILABLE before the catalog is marked if none is reported.
        if (explicitSelection) {
            co_await input_->select(target);
            const auto window = input_->targetWindow();
            if (!window) throw HostFailure("WINDOW_UNAVAILABLE", "選んだ窓の入力対象を確認できませんでした。");
            catalog_->markSelected(*entry, *window);
        } else {
            // The window is only confirmed: no raising, no pointer move.
            const auto window = input_->validatedRecoveryWindow(target);
            catalog_->markSelected(*entry, window);
            input_->setTarget(target);
            input_->setTargetWindow(window);
        }
        selected_ = *entry;
        selectedTitle_.set(entry->title);
    }

    std::shared_ptr<HostVideoCapture> capture;
    std::exception_ptr failure;
    try {
        std::uint32_t ssrc = 0;
        if (entry) {
            if (!videoPort_) throw HostFailure("INVALID_PORT", "映像の受け口がありません。");
            ssrc = uniqueVideoSSRC();
            capture = makeCapture(*entry, selectedProfile, ssrc);
            // Recorded as startingCapture_; the failure path below releases the capture only while
            // it is still that.
            ownStartingCapture(capture);
        }
        // Because this runs after the capture exists, an out-of-range number still ends through
        // the capture release below.
        if (!inRange(number) || !inRange(surfaceID_)) {
            throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復世代または画面番号が不正です。");
        }
        const bool cancelledBeforeAnnouncing = co_await runtime::isCancelled();
        if (!preparationCurrent(number, child, cancelledBeforeAnnouncing)) throw generationChanged();

        const HostRecoveryEpoch epoch{number, surfaceID_, ssrc};
        // Set to registering before the message goes out; after the wait the phase must have moved
        // on to starting for this same epoch.
        recoveryPhase_ = HostRecoveryPhase::registering(epoch);
        child->send(epoch.stateMessage());
        // Returns once registered, or throws TRANSPORT_RESPONSE_INVALID when recoveryEventWait
        // runs out.
        co_await awaitRegistration(epoch);

        const bool cancelledAfterRegistration = co_await runtime::isCancelled();
        // Not preparationCurrent: the phase has left cleaning, and releasing_ and stranded_ are
        // not checked here.
        if (cancelledAfterRegistration || recoveryNumber_ != number || !connected_.get() || transport_ != child ||
            !recoveryPhase_.is(HostRecoveryPhase::Kind::starting, epoch) || stopping_) {
            throw generationChanged();
        }
        // No window means a commit with no video and a cleared committedWindowID_.
        if (!capture) {
            child->send(epoch.commitMessage(std::nullopt));
            recoveryPhase_ = HostRecoveryPhase::committed(epoch);
            committedWindowID_.reset();
            profile_ = selectedProfile;
            publishState();
            co_await publishWindows(gate_.generation);
            co_return;
        }
        recoveryPhase_ = HostRecoveryPhase::awaitingVideo(epoch);
        co_await startPreparedCapture(child, number, capture);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Audio, the commit and the announcements; a failure here leaves the running capture
        // to the caller's handling.
        startingCapture_.reset();
        // Reached only with a capture, which exists only with an entry, so the dereference holds.
        co_await ensureAudio(*entry);
        const bool cancelledAfterAudio = co_await runtime::isCancelled();
        if (cancelledAfterAudio || recoveryNumber_ != number || transport_ != child || stopping_) {
            throw generationChanged();
        }
        committedWindowID_ = desiredID;
        profile_ = selectedProfile;
        commitRecoveryIfReady(child);
        // If commitRecoveryIfReady could not commit yet, the deadline watch rejects the transport
        // event once recoveryEventWait passes while still awaiting video.
        if (recoveryPhase_.kind() == HostRecoveryPhase::Kind::awaitingVideo) {
            watchVideoEpoch(child, *recoveryPhase_.epoch());
        }
        publishState();
        co_await publishWindows(gate_.generation);
        co_return;
    }

    // Without a capture, or once startingCapture_ no longer holds it, the failure propagates
    // unchanged.
    if (!capture || startingCapture_ != capture) std::rethrow_exception(failure);
    // The capture never became the picture: it is released here, alone.
    startingCapture_.reset();
    if (capture_ == capture) capture_.reset();
    MediaResources alone{capture, nullptr};
    // A successful release rethrows the original failure; a failed one joins both diagnostics
    // under CAPTURE_STOP_FAILED.
    std::exception_ptr stopFailure = co_await cleanupFailure(std::move(alone));
    if (!stopFailure) std::rethrow_exception(failure);
    throw HostFailure("CAPTURE_STOP_FAILED", "準備: " + ErrorText::diagnostic(failure) +
                                                 "、映像後始末: " + ErrorText::diagnostic(stopFailure));
}

// Parks a one-shot continuation in registrationWaiter_ for the registration to complete;
// fenceEndingListen fails it instead. withTimeout yields false once recoveryEventWait passes
// first.
runtime::Awaitable<void> MacHostController::awaitRegistration(HostRecoveryEpoch epoch) {
    auto self = shared_from_this();
    runtime::OneShot<void> continuation;
    registrationWaiter_ = RegistrationWaiter{epoch, continuation};
    auto waiting = continuation.wait();
    const bool registered = co_await runtime::withTimeout(std::move(waiting), services_.recoveryEventWait);
    if (registered) co_return;
    // Still ours to clear only when no newer generation replaced it meanwhile.
    if (registrationWaiter_ && registrationWaiter_->epoch == epoch) registrationWaiter_.reset();
    throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復世代の登録が時間内に届きませんでした。");
}

// One deadline at a time: the earlier watch is cancelled, and its cancelled sleep ends it without
// effect.
void MacHostController::watchVideoEpoch(const std::shared_ptr<TransportSession>& child, HostRecoveryEpoch epoch) {
    if (videoEpochWatch_.valid()) videoEpochWatch_.cancel();
    videoEpochWatch_ = runtime::Task<void>::spawn(
        services_.mainExecutor, videoEpochDeadline(weak_from_this(), child, epoch, services_.recoveryEventWait));
}

// Holds weak references, so a destroyed controller or helper ends the deadline quietly.
runtime::Awaitable<void> MacHostController::videoEpochDeadline(std::weak_ptr<MacHostController> weak,
                                                               std::weak_ptr<TransportSession> child,
                                                               HostRecoveryEpoch epoch, std::chrono::nanoseconds wait) {
    try {
        co_await runtime::sleep(wait);
    } catch (...) {
        co_return;  // cancelled: a newer generation watches its own epoch
    }
    auto self = weak.lock();
    auto helper = child.lock();
    if (!self || !helper) co_return;
    // Committed, replaced or stopped meanwhile: nothing to do.
    if (!self->recoveryPhase_.is(HostRecoveryPhase::Kind::awaitingVideo, epoch) || self->transport_ != helper ||
        self->stopping_) {
        co_return;
    }
    const HostFailure late("TRANSPORT_RESPONSE_INVALID", "回復映像の時刻が時間内に届きませんでした。");
    self->rejectTransportEvent(late.message(), true);
}

// After start resumes, the capture must still be capture_ and the recovery number unchanged, or
// the generation is treated as changed.
runtime::Awaitable<void> MacHostController::startPreparedCapture(std::shared_ptr<TransportSession> child,
                                                                 std::int64_t number,
                                                                 std::shared_ptr<HostVideoCapture> capture) {
    auto self = shared_from_this();
    co_await capture->start();
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled || recoveryNumber_ != number || !connected_.get() || transport_ != child || capture_ != capture ||
        stopping_) {
        throw generationChanged();
    }
}

// A window switch is a new recovery generation: after listing and an optional raise it bumps
// recoveryNumber_, the input revision and the gate generation, detaches and cleans the current
// surface, then prepares the new number. transitioning_ stays set throughout and is cleared before
// resumeAfterReleaseIfNeeded so a pending restart can go ahead.
runtime::Awaitable<void> MacHostController::selectDuringRecovery(std::string windowID,
                                                                 std::optional<VideoProfile> quality,
                                                                 bool explicitSelection) {
    auto self = shared_from_this();
    // kLastChangeable bounds the increment: recoveryNumber_ at kMaxNumber - 1 may still become
    // kMaxNumber, one more is refused.
    const auto busy = [this] {
        return recoveryPhase_.kind() != HostRecoveryPhase::Kind::resumed || !connected_.get() || stopping_ ||
               transitioning_ || releasing_ || !stranded_.empty() || !transport_ || recoveryNumber_ > kLastChangeable ||
               surfaceID_ > kLastChangeable;
    };
    if (busy()) throw HostFailure("INPUT_UNAVAILABLE", "回復画面の操作を準備しています。");
    // Captured so each later check can tell whether a stop, a new listen or another switch
    // intervened.
    const auto child = transport_;
    const auto generation = gate_.generation;

    const auto entries = co_await catalog_->refresh();
    const bool cancelledAfterListing = co_await runtime::isCancelled();
    if (!active(generation, child, cancelledAfterListing) ||
        recoveryPhase_.kind() != HostRecoveryPhase::Kind::resumed) {
        throw generationChanged();
    }
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const WindowCatalog::Entry& listed) { return listed.id == windowID; });
    if (found == entries.end()) throw HostFailure("WINDOW_NOT_FOUND", "一覧を更新して窓を選んでください。");
    // The raise happens before transitioning_ is set, so busy() is checked again after it.
    if (explicitSelection) {
        auto target = InputTarget::of(*found);
        co_await input_->select(std::move(target));
        // Raising waits for the desktop: the switch below needs the same calm as before it.
        const bool cancelledAfterRaise = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterRaise) || busy()) throw generationChanged();
    }

    transitioning_ = true;
    const auto number = ++recoveryNumber_;
    ++inputRevision_;
    ++gate_.generation;  // the peer generation stays: the heartbeat keeps running
    catalog_->advanceRefreshRevision();
    resumedInputID_.reset();
    auto media = detachSurface();
    // cleaning is the phase preparationCurrent requires of the new number.
    recoveryPhase_ = HostRecoveryPhase::cleaning();
    show("直接接続を準備しています");

    std::exception_ptr failure;
    try {
        co_await cleanup(std::move(media));
        const bool cancelledAfterCleanup = co_await runtime::isCancelled();
        if (cancelledAfterCleanup || recoveryNumber_ != number || !connected_.get() || transport_ != child ||
            stopping_) {
            throw generationChanged();
        }
        // Without a quality the current profile_ is kept.
        const VideoProfile chosen = quality ? *quality : profile_;
        std::optional<std::string> desired = windowID;
        // false: an explicit selection was already raised above, so prepareRecovery only confirms
        // the window.
        co_await prepareRecovery(child, number, std::move(desired), chosen, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the failed generation, still on the same helper and not stopping, falls back to an
    // empty surface; otherwise a newer switch or a stop owns the state.
    if (failure && recoveryNumber_ == number && transport_ == child && !stopping_) {
        co_await returnToEmptySurface(child);
    }
    transitioning_ = false;
    resumeAfterReleaseIfNeeded();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quillon
