/*
 * Drives the begin and stop callbacks from readiness changes on the main executor. update()
 * records readiness and spawns either a begin task or a stop task, and each task holds a shared
 * pointer to the object. A begin always goes through beginWhenSafe. That method waits for any stop
 * task still running and compares stopEpoch_, so that it acts only on the stop it awaited.
 */
#include "host/shell/HostPermissionLifecycle.h"

#include "runtime/Asio.h"

namespace quillon {

std::shared_ptr<HostPermissionLifecycle> HostPermissionLifecycle::create(OwnsWork ownsWork, Stop stop, Begin begin,
                                                                         runtime::Executor mainExecutor) {
    return std::shared_ptr<HostPermissionLifecycle>(
        new HostPermissionLifecycle(std::move(ownsWork), std::move(stop), std::move(begin), std::move(mainExecutor)));
}

HostPermissionLifecycle::HostPermissionLifecycle(OwnsWork ownsWork, Stop stop, Begin begin,
                                                 runtime::Executor mainExecutor)
    : ownsWork_(std::move(ownsWork)),
      stop_(std::move(stop)),
      begin_(std::move(begin)),
      main_(std::make_unique<runtime::Executor>(std::move(mainExecutor))) {}

void HostPermissionLifecycle::update(bool ready) {
    ready_ = ready;
    if (ready) {
        // Readiness is ignored after a failed stop, and also once work has begun with no loss
        // since.
        if (stopFailed_ || (began_ && !resumeAfterLoss_)) return;
        runtime::Task<void>::spawn(*main_, runBegin(shared_from_this()));
        return;
    }
    // Only one stop runs at a time, and none starts when the controller owns no work.
    // resumeAfterLoss_ is set first, so the next readiness begins again.
    if (stopFailed_ || stopTask_.valid() || !ownsWork_()) return;
    resumeAfterLoss_ = true;
    // A new epoch tells any beginWhenSafe still waiting on an older stop task to leave the outcome
    // to this one.
    ++stopEpoch_;
    stopTask_ = runtime::Task<bool>::spawn(*main_, runStop(shared_from_this()));
}

runtime::Awaitable<void> HostPermissionLifecycle::runBegin(std::shared_ptr<HostPermissionLifecycle> self) {
    co_await self->beginWhenSafe();
}

runtime::Awaitable<bool> HostPermissionLifecycle::runStop(std::shared_ptr<HostPermissionLifecycle> self) {
    co_return co_await self->stop_();
}

runtime::Awaitable<void> HostPermissionLifecycle::beginWhenSafe() {
    if (stopTask_.valid()) {
        const std::uint64_t epoch = stopEpoch_;
        // Awaits a copy, so stopTask_ can be cleared or replaced while this waits.
        auto task = stopTask_;
        bool stopped = false;
        try {
            stopped = co_await task.value();
        } catch (...) {
            // A stop that ended in an error did not confirm the release: the same as false.
            stopped = false;
        }
        // A newer stop started meanwhile, so its own awaiters decide what happens next.
        if (stopEpoch_ != epoch) co_return;
        stopTask_ = {};
        if (!stopped) {
            stopFailed_ = true;
            co_return;
        }
    }
    // Readiness may have dropped during the wait, so it is checked again. After a successful stop,
    // began_ and resumeAfterLoss_ are both true; a second awaiter of the same stop finds
    // resumeAfterLoss_ cleared and does not begin twice.
    if (ready_ && !stopFailed_ && (!began_ || resumeAfterLoss_)) {
        began_ = true;
        resumeAfterLoss_ = false;
        begin_();
    }
}

}  // namespace quillon
