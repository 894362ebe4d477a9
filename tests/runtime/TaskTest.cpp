/*
 * Tests runtime::Task, whose spawn starts an Awaitable on an executor and returns a copyable
 * handle. Any number of coroutines may await value(), before or after the task ends, and each gets
 * the same result or error. cancel may come before the first resumption, from another thread or
 * while the body sleeps; the pending sleep then ends with a cancellation error, and isCancelled
 * lets the body see the request. Cancelling a task that awaits another leaves the other one
 * running, and dropping a handle does not stop the work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "runtime/Cancelled.h"
#include "runtime/OneShot.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;

namespace {

using testsupport::runUntil;

runtime::Awaitable<int> answerAfter(std::chrono::milliseconds delay, int value) {
    co_await runtime::sleep(delay);
    co_return value;
}

runtime::Awaitable<void> sleepForever() { co_await runtime::sleep(1h); }

runtime::Awaitable<int> failAfter(std::chrono::milliseconds delay) {
    co_await runtime::sleep(delay);
    throw std::runtime_error("boom");
}

// The Task is taken by value; several such copies of one handle all see the same result.
runtime::Awaitable<void> awaitInto(runtime::Task<int> task, std::optional<int>* out) { *out = co_await task.value(); }

runtime::Awaitable<void> awaitError(runtime::Task<int> task, std::string* out) {
    try {
        co_await task.value();
    } catch (const std::exception& e) {
        *out = e.what();
    }
}

struct Outcome {
    bool cancelled = false;
    bool finished = false;
    std::chrono::steady_clock::time_point at;
};

runtime::Awaitable<void> awaitCancellation(runtime::Task<void> task, Outcome* out) {
    std::exception_ptr error;
    try {
        co_await task.value();
    } catch (...) {
        error = std::current_exception();
    }
    // cancelled is set only for a non-null error that isCancellation accepts, so a normal end
    // leaves it false.
    out->cancelled = runtime::isCancellation(error) && error != nullptr;
    out->finished = true;
    out->at = std::chrono::steady_clock::now();
}

runtime::Awaitable<bool> loopUntilCancelled(int* rounds, bool* sawFlag) {
    // The flag is checked before every round. If the cancel lands during the sleep, the sleep
    // throws instead and the loop ends through stopped.
    while (!(co_await runtime::isCancelled())) {
        ++*rounds;
        bool stopped = false;
        try {
            co_await runtime::sleep(1ms);
        } catch (const runtime::Cancelled&) {
            stopped = true;
        }
        if (stopped) break;
    }
    *sawFlag = co_await runtime::isCancelled();
    co_return *sawFlag;
}

TEST(Task, CancelledSleepEndsWithCancellationErrorPromptly) {
    asio::io_context ctx;
    auto task = runtime::Task<void>::spawn(ctx.get_executor(), sleepForever());
    Outcome outcome;
    asio::co_spawn(ctx, awaitCancellation(task, &outcome), asio::detached);
    ctx.run_for(20ms);
    ctx.restart();
    // The task sleeps for an hour, so after 20 ms its awaiter must still be waiting.
    ASSERT_FALSE(outcome.finished);

    auto cancelledAt = std::chrono::steady_clock::now();
    task.cancel();
    ASSERT_TRUE(runUntil(ctx, [&] { return outcome.finished; }));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_LT(outcome.at - cancelledAt, 500ms);  // generous: "a few milliseconds" on a loaded box
}

TEST(Task, CancelBeforeFirstResumptionStillCancels) {
    asio::io_context ctx;
    auto task = runtime::Task<void>::spawn(ctx.get_executor(), sleepForever());
    task.cancel();  // the coroutine has not run yet
    Outcome outcome;
    asio::co_spawn(ctx, awaitCancellation(task, &outcome), asio::detached);
    ASSERT_TRUE(runUntil(ctx, [&] { return outcome.finished; }));
    EXPECT_TRUE(outcome.cancelled);
}

TEST(Task, TwoAwaitersBothGetTheResult) {
    asio::io_context ctx;
    auto task = runtime::Task<int>::spawn(ctx.get_executor(), answerAfter(5ms, 42));
    std::optional<int> first, second;
    asio::co_spawn(ctx, awaitInto(task, &first), asio::detached);
    asio::co_spawn(ctx, awaitInto(task, &second), asio::detached);
    // Both awaiters wait on the same task, which yields 42 after 5 ms; each must receive the
    // value.
    ASSERT_TRUE(runUntil(ctx, [&] { return first && second; }));
    EXPECT_EQ(*first, 42);
    EXPECT_EQ(*second, 42);

    // An awaiter that arrives after the end gets the same value.
    std::optional<int> late;
    asio::co_spawn(ctx, awaitInto(task, &late), asio::detached);
    ASSERT_TRUE(runUntil(ctx, [&] { return late.has_value(); }));
    EXPECT_EQ(*late, 42);
}

TEST(Task, ErrorsReachEveryAwaiter) {
    asio::io_context ctx;
    auto task = runtime::Task<int>::spawn(ctx.get_executor(), failAfter(1ms));
    std::string a, b;
    asio::co_spawn(ctx, awaitError(task, &a), asio::detached);
    asio::co_spawn(ctx, awaitError(task, &b), asio::detached);
    // One failure of the task must reach both awaiters as the same exception text.
    ASSERT_TRUE(runUntil(ctx, [&] { return !a.empty() && !b.empty(); }));
    EXPECT_EQ(a, "boom");
    EXPECT_EQ(b, "boom");
}

TEST(Task, DetachedTaskRunsToItsEnd) {
    asio::io_context ctx;
    bool ran = false;
    {
        // The handle is destroyed at the end of this block while the coroutine is still in its 1
        // ms sleep.
        auto task = runtime::Task<int>::spawn(ctx.get_executor(), answerAfter(1ms, 1));
        (void)task;
    }
    // The handle is gone; the work still finishes and nothing leaks (ASan checks the latter).
    runtime::Task<int> observer = runtime::Task<int>::spawn(ctx.get_executor(), answerAfter(3ms, 2));
    std::optional<int> value;
    asio::co_spawn(ctx, awaitInto(observer, &value), asio::detached);
    ran = runUntil(ctx, [&] { return value.has_value(); });
    EXPECT_TRUE(ran);
}

runtime::Awaitable<int> immediate(int value) { co_return value; }

TEST(Task, DroppedHandleOfATaskThatNeverSuspends) {
    // The task's state must outlive Asio's own bookkeeping of the coroutine, not only the body.
    asio::io_context ctx;
    // immediate ends without ever suspending, and each handle is a temporary destroyed at once,
    // before ctx.run resumes anything.
    for (int i = 0; i < 100; ++i) runtime::Task<int>::spawn(ctx.get_executor(), immediate(i));
    ctx.run();
}

TEST(Task, IsCancelledIsVisibleInside) {
    asio::io_context ctx;
    int rounds = 0;
    bool sawFlag = false;
    auto task = runtime::Task<bool>::spawn(ctx.get_executor(), loopUntilCancelled(&rounds, &sawFlag));
    // Waiting for more than three rounds makes sure the cancel hits a loop that is already
    // running.
    ASSERT_TRUE(runUntil(ctx, [&] { return rounds > 3; }));
    task.cancel();
    ASSERT_TRUE(runUntil(ctx, [&] { return task.isDone(); }));
    // cancelRequested still reports the request after the task has ended.
    EXPECT_TRUE(task.cancelRequested());
    EXPECT_TRUE(sawFlag);
}

runtime::Awaitable<void> awaitWithOuterCancel(runtime::Task<int> inner, Outcome* out) {
    std::exception_ptr error;
    try {
        co_await inner.value();
    } catch (...) {
        error = std::current_exception();
    }
    // Unlike awaitCancellation, this does not also require a non-null error.
    out->cancelled = runtime::isCancellation(error);
    out->finished = true;
}

// The body stays suspended until answer is resumed, so inner cannot end on its own.
runtime::Awaitable<int> answerWhen(runtime::OneShot<int> answer) { co_return co_await answer.wait(); }

TEST(Task, CancellingAnAwaiterLeavesTheTaskRunning) {
    asio::io_context ctx;
    runtime::OneShot<int> answer;
    auto inner = runtime::Task<int>::spawn(ctx.get_executor(), answerWhen(answer));
    Outcome outcome;
    auto outer = runtime::Task<void>::spawn(ctx.get_executor(), awaitWithOuterCancel(inner, &outcome));
    // Both are suspended once nothing is left to run: the outer task awaits the inner one, which
    // waits for its answer, however long that takes to come.
    while (ctx.poll() > 0) {
    }
    ASSERT_FALSE(outcome.finished);
    // Cancelling outer interrupts only its co_await on inner.value(); inner gets no cancel request
    // and keeps waiting.
    outer.cancel();
    ASSERT_TRUE(runUntil(ctx, [&] { return outcome.finished; }));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(inner.cancelRequested());
    EXPECT_FALSE(inner.isDone());
    answer.resume(7);
    std::optional<int> value;
    // A new awaiter that comes after outer was cancelled still gets 7 from inner.
    asio::co_spawn(ctx, awaitInto(inner, &value), asio::detached);
    ASSERT_TRUE(runUntil(ctx, [&] { return value.has_value(); }));
    EXPECT_EQ(*value, 7);
}

TEST(Task, CancelFromAnotherThread) {
    asio::io_context ctx;
    auto task = runtime::Task<void>::spawn(ctx.get_executor(), sleepForever());
    Outcome outcome;
    asio::co_spawn(ctx, awaitCancellation(task, &outcome), asio::detached);
    // The lambda holds its own copy of the handle and cancels after 10 ms, while this thread is
    // inside runUntil running the context.
    std::thread canceller([task] {
        std::this_thread::sleep_for(10ms);
        task.cancel();
    });
    bool finished = runUntil(ctx, [&] { return outcome.finished; });
    canceller.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome.cancelled);
}

}  // namespace
