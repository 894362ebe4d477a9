// Stopping: everything the controller runs ends, the media are released and the helper is
// stopped, with a result that says whether all of it was confirmed.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"
#include "runtime/Sleep.h"

namespace quillon {

namespace {

using namespace asio::experimental::awaitable_operators;

template <class T>
runtime::Awaitable<void> endOf(runtime::Task<T> task) {
    try {
        co_await task.value();
    } catch (...) {
        // Only the end counts; the task's own failure is its business.
    }
}

}  // namespace

runtime::Awaitable<bool> MacHostController::resultOf(runtime::Task<bool> task) {
    bool result = false;
    try {
        result = co_await task.value();
    } catch (...) {
    }
    co_return result;
}

runtime::Awaitable<bool> MacHostController::settleCancelled(runtime::Task<void> task, std::string what) {
    // A recovery or a command that ignores its cancellation must not keep a stop (and so the
    // application's end) or an exit clean-up waiting for ever; the counters already make
    // whatever it does afterwards stale. One that was cancelled inside a release may need that
    // release's whole bound to come out of it (a release is not cut short by its caller's
    // cancellation), so the wait covers that bound before its own.
    auto wait = services_.releaseWait + services_.cancelledTaskWait;
    auto outcome = co_await (endOf(task) || runtime::sleep(wait));
    if (outcome.index() == 0) co_return true;
    transportLog_->error("{} did not end within {} ms of its cancellation", what,
                         std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    co_return false;
}

runtime::Awaitable<bool> MacHostController::stop() {
    auto self = shared_from_this();
    if (stopping_) co_return false;

    stopping_ = true;
    wantsListening_ = false;
    if (rearmTask_.valid()) rearmTask_.cancel();
    rearmTask_ = {};
    restartWhenSettled_ = false;
    rearmBackoff_.reset();
    roomReclaims_ = 0;
    endFollowup_.reset();

    ++restoreRevision_;
    restartAfterRestore_ = false;
    if (restoreTask_.valid()) restoreTask_.cancel();  // the task clears its handle itself
    if (credentialState_.get() == CredentialState::checking) credentialState_.set(CredentialState::stopped);

    gate_.owner.reset();
    gate_.advance();
    catalog_->advanceRefreshRevision();
    ++inputRevision_;

    const auto recovery = recoveryTask_;
    if (recovery.valid()) recovery.cancel();
    if (registrationWaiter_) {
        registrationWaiter_->continuation.fail(HostFailure("OPERATION_CANCELLED", "回復準備を停止しました。"));
        registrationWaiter_.reset();
    }
    recoveryTask_ = {};
    recoveryPhase_ = HostRecoveryPhase::legacy();
    connected_.set(false);
    listening_.set(false);

    cancelHeartbeat();
    const auto command = cancelControlTail();

    // A task still running past its bound may yet touch what this stop releases: the stop is
    // then not a clean one, though it goes on.
    bool settled = true;
    if (recovery.valid() && !co_await settleCancelled(recovery, "recovery")) settled = false;
    if (command.valid() && !co_await settleCancelled(command, "viewer command")) settled = false;

    auto media = detachSurface();
    committedWindowID_.reset();
    usedVideoSSRC_.clear();

    // Each is bounded by its release; one that failed left its audio stranded, retried below.
    for (auto& audioStop : std::exchange(failedAudioStops_, {})) co_await endOf(audioStop);

    bool released = true;
    if (releaseTask_.valid()) {
        const auto release = releaseTask_;
        released = co_await resultOf(release);
        releaseTask_ = {};
    }
    bool ended = true;
    if (endCleanupTask_.valid()) {
        const auto endCleanup = endCleanupTask_;
        ended = co_await resultOf(endCleanup);
    }
    endCleanupTask_ = {};
    bool clean = released && ended && settled;

    // Whether this stop has shown why it is not a clean one.
    bool told = false;
    std::exception_ptr failure = co_await cleanupFailure(std::move(media));
    if (!failure) {
        try {
            co_await retryStranded();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        setStatusText(ErrorText::describe(failure));
        told = true;
        clean = false;
    }

    if (const auto helper = transport_) {
        std::exception_ptr stopFailure;
        try {
            co_await helper->stopAndWait();
        } catch (...) {
            stopFailure = std::current_exception();
        }
        if (stopFailure) {
            setStatusText(ErrorText::describe(stopFailure));
            told = true;
            clean = false;
        }
        if (transport_ == helper && !helper->isRunning()) transport_.reset();
    }

    if (!settled) transportLog_->error("stop: not stopped cleanly, a cancelled task was still running");
    // A capture start, a release or a cancelled task still under way: the caller (a quit, a
    // sign-out) refuses on this result and leaves the telling to the status line, unless a
    // failure of this stop has told already.
    if (transitioning_ || releasing_ || (!settled && !told)) {
        show("窓の取得開始や後始末が終了するまでアプリを閉じられません。");
        stopping_ = false;
        co_return false;
    }
    stopping_ = false;
    if (!clean) co_return false;
    show("受付を停止しました");
    co_return true;
}

}  // namespace quillon
