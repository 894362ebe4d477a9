/*
 * Plays the platform side of a window stream. addOutput stores the output and sample queue under
 * the mutex. deliver() and held starts and stops post work to that queue and wait for it to
 * finish, while unheld starts and stops set `running` directly. After stopByItself, every later
 * stopCapture fails with alreadyStopped.
 */
#include "support/media/FakeWindowStream.h"

#include <future>

#include "runtime/OneShot.h"

namespace quillon::testing {

bool FakeWindowStream::hasOutput() const {
    std::lock_guard lock(mutex_);
    return output_ != nullptr;
}

// Output and queue are copied under the lock, then the frame goes to the queue. If the bound
// passes, the result is false, but the posted job stays queued; the shared pointers it captured
// keep the output and promise alive until it runs.
bool FakeWindowStream::deliver(const VideoFrame& frame, std::chrono::milliseconds bound) {
    std::shared_ptr<Output> output;
    std::optional<runtime::Executor> queue;
    {
        std::lock_guard lock(mutex_);
        output = output_;
        queue = queue_;
    }
    if (!output || !queue) return false;
    auto done = std::make_shared<std::promise<void>>();
    auto handled = done->get_future();
    asio::post(*queue, [output, frame, done] {
        output->didOutputFrame(frame);
        done->set_value();
    });
    return handled.wait_for(bound) == std::future_status::ready;
}

void FakeWindowStream::stopByItself(const std::string& description) {
    // The flag is set before the delegate is told, so a stopCapture made from inside didStop
    // already fails. An expired delegate is not told.
    stoppedByItself_ = true;
    if (auto target = delegate.lock()) target->didStop(description);
}

void FakeWindowStream::addOutput(std::shared_ptr<Output> output, runtime::Executor sampleQueue) {
    // The refusal is thrown before anything is stored, so hasOutput() stays false.
    if (refuseOutput) throw WindowStreamError(WindowStreamError::Kind::failed, *refuseOutput);
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    queue_ = std::move(sampleQueue);
}

runtime::Awaitable<void> FakeWindowStream::startCapture() {
    ++starts;
    if (refuseStart) throw WindowStreamError(WindowStreamError::Kind::failed, *refuseStart);
    // Setting either gate sends both start and stop through the queue, so they keep their order
    // there. A step whose own gate is null still runs on the queue without being held.
    if (holdStart || holdStop) {
        co_await onQueue(holdStart, true);
    } else {
        running = true;
    }
}

runtime::Awaitable<void> FakeWindowStream::stopCapture() {
    ++stops;
    // The self-stop check comes before refuseStop, and `stops` counts even calls that throw.
    if (stoppedByItself_) throw WindowStreamError(WindowStreamError::Kind::alreadyStopped, "already stopped");
    if (refuseStop) throw WindowStreamError(WindowStreamError::Kind::failed, *refuseStop);
    if (holdStart || holdStop) {
        co_await onQueue(holdStop, false);
    } else {
        running = false;
    }
}

runtime::Awaitable<void> FakeWindowStream::onQueue(std::shared_ptr<testsupport::ThreadGate> gate, bool runs) {
    // *queue is dereferenced unchecked, so a held start or stop needs addOutput to have run first.
    std::optional<runtime::Executor> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    runtime::OneShot<void> done;
    // `running` changes only after the gate is passed, and `done` is resumed last, so the awaiting
    // caller sees the new value when it resumes.
    asio::post(*queue, [this, gate, runs, done] {
        if (gate) gate->pass();
        running = runs;
        done.resume();
    });
    co_await done.wait();
}

}  // namespace quillon::testing
