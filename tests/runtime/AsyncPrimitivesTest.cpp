// The runtime's async primitives: the first-come result, runOn and the time limits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/Cancelled.h"
#include "runtime/IoThread.h"
#include "runtime/OneShot.h"
#include "runtime/RunOn.h"
#include "runtime/SharedResult.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"
#include "runtime/Timeout.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;

namespace {

using runtime::Awaitable;
using testsupport::await;
using testsupport::runUntil;
using IntResult = runtime::SharedResult<int>;

// Maps each outcome to a comparable string: the value in decimal, "cancelled" for
// runtime::Cancelled, or otherwise the exception's message. Cancelled is caught first, so it maps
// to "cancelled" even if it is also a std::exception.
std::string outcomeOf(asio::io_context& ctx, Awaitable<int> work) {
    try {
        return std::to_string(await(ctx, std::move(work)));
    } catch (const runtime::Cancelled&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return e.what();
    }
}

Awaitable<int> awaitResult(std::shared_ptr<IntResult> result) { co_return co_await IntResult::await(result); }

Awaitable<int> awaitDecidedBy(std::shared_ptr<IntResult> result, std::function<void()> onCancel) {
    co_return co_await IntResult::await(result, std::move(onCancel));
}

// ---- the first-come result ----

TEST(SharedResult, TheFirstCompletionReachesEveryWaiter) {
    asio::io_context ctx;
    auto result = IntResult::create();
    auto a = runtime::Task<int>::spawn(ctx.get_executor(), awaitResult(result));
    auto b = runtime::Task<int>::spawn(ctx.get_executor(), awaitResult(result));
    // Runs both tasks until they are suspended on the result, so both are waiters before it is
    // set.
    testsupport::pollReady(ctx);
    // Only the first completion returns true. The later error and value both return false and
    // leave 7 in place.
    EXPECT_TRUE(result->setValue(7));
    EXPECT_FALSE(result->setError(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_FALSE(result->setValue(8));
    EXPECT_EQ(outcomeOf(ctx, a.value()), "7");
    EXPECT_EQ(outcomeOf(ctx, b.value()), "7");
    EXPECT_EQ(outcomeOf(ctx, awaitResult(result)), "7");  // a late waiter too
}

TEST(SharedResult, ACancelledWaiterLeavesTheOthersWaiting) {
    asio::io_context ctx;
    auto result = IntResult::create();
    auto leaving = runtime::Task<int>::spawn(ctx.get_executor(), awaitResult(result));
    auto staying = runtime::Task<int>::spawn(ctx.get_executor(), awaitResult(result));
    testsupport::pollReady(ctx);
    // Only the first waiter is cancelled. The second must stay unfinished and then receive the
    // error set afterwards.
    leaving.cancel();
    EXPECT_EQ(outcomeOf(ctx, leaving.value()), "cancelled");
    EXPECT_FALSE(staying.isDone());
    result->setError(std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_EQ(outcomeOf(ctx, staying.value()), "refused");
}

TEST(SharedResult, AnOwnersCancelHookDecidesWhetherTheWaitEnds) {
    asio::io_context ctx;
    // A hook that lets a hand-over already under way stand: the wait goes on.
    auto kept = IntResult::create();
    auto hooks = std::make_shared<int>(0);
    auto waiting = runtime::Task<int>::spawn(ctx.get_executor(), awaitDecidedBy(kept, [hooks] { ++*hooks; }));
    testsupport::pollReady(ctx);
    waiting.cancel();
    // Lets the cancellation reach the hook before the checks. The hook runs once, but the wait
    // goes on until a value arrives.
    testsupport::pollReady(ctx);
    EXPECT_EQ(*hooks, 1);
    EXPECT_FALSE(waiting.isDone());
    kept->setValue(3);
    EXPECT_EQ(outcomeOf(ctx, waiting.value()), "3");

    // A hook that ends the wait does so through the result, first come.
    auto ended = IntResult::create();
    // This hook completes the result itself with Cancelled, so the wait ends through the result
    // and reads as "cancelled".
    auto leave = [ended] { ended->setError(std::make_exception_ptr(runtime::Cancelled())); };
    auto leaving = runtime::Task<int>::spawn(ctx.get_executor(), awaitDecidedBy(ended, leave));
    testsupport::pollReady(ctx);
    leaving.cancel();
    EXPECT_EQ(outcomeOf(ctx, leaving.value()), "cancelled");
}

// ---- runOn ----

Awaitable<int> threadTagged(std::thread::id* ranOn, int value) {
    *ranOn = std::this_thread::get_id();
    co_return value;
}

// The `co_return` makes the body a coroutine, so the throw happens only once it runs and reaches
// whoever awaits it.
Awaitable<int> failing() {
    throw std::runtime_error("work failed");
    co_return 0;
}

Awaitable<int> hopAndNote(runtime::Executor strand, Awaitable<int> work, std::thread::id* resumedOn) {
    auto hop = runtime::runOn(std::move(strand), std::move(work));
    const int value = co_await std::move(hop);
    *resumedOn = std::this_thread::get_id();
    co_return value;
}

TEST(RunOn, RunsTheWorkOnTheStrandAndResumesTheCallerOnItsOwnExecutor) {
    asio::io_context ctx;
    runtime::IoThread io;
    std::thread::id ranOn, resumedOn;
    const auto strand = asio::make_strand(io.executor());
    EXPECT_EQ(await(ctx, hopAndNote(strand, threadTagged(&ranOn, 5), &resumedOn)), 5);
    // The work ran on the IoThread, but the caller resumed on the test thread that `await` drives.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(outcomeOf(ctx, runtime::runOn(strand, failing())), "work failed");
}

TEST(RunOn, TheCallersContextMayGoAsSoonAsTheCallerHasItsResult) {
    // Nothing on the strand's side still holds on to the caller's context once the result is
    // handed over (a hop that completed to the caller through co_spawn kept counted work there
    // until its frame unwound on the other thread); the sanitizer sees any late touch.
    runtime::IoThread io;
    const auto strand = asio::make_strand(io.executor());
    std::thread::id ranOn;
    // Fifty fresh contexts, each destroyed right after its result arrives, give the sanitizer
    // repeated chances to catch a late access.
    for (int round = 0; round < 50; ++round) {
        auto ctx = std::make_unique<asio::io_context>();
        EXPECT_EQ(await(*ctx, runtime::runOn(strand, threadTagged(&ranOn, round))), round);
        ctx.reset();
    }
}

// Sleeps an hour, so it ends only when cancelled or destroyed. It sets the flag on cancellation
// and then rethrows.
Awaitable<int> noteCancellation(std::shared_ptr<std::atomic<bool>> sawCancel) {
    try {
        co_await runtime::sleep(1h);
    } catch (const runtime::Cancelled&) {
        *sawCancel = true;
        throw;
    }
    co_return 0;
}

TEST(RunOn, CancellingTheCallerEndsItsWaitAtOnceAndCancelsTheWork) {
    asio::io_context ctx;
    runtime::IoThread io;
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto caller = runtime::Task<int>::spawn(
        ctx.get_executor(), runtime::runOn(asio::make_strand(io.executor()), noteCancellation(sawCancel)));
    testsupport::pollReady(ctx);
    caller.cancel();
    // The caller reads "cancelled" without waiting for the work; the work's own cancellation is
    // observed afterwards through the flag.
    EXPECT_EQ(outcomeOf(ctx, caller.value()), "cancelled");
    EXPECT_TRUE(runUntil(ctx, [&] { return sawCancel->load(); }));
}

Awaitable<int> noteStart(std::shared_ptr<std::atomic<bool>> flag) {
    *flag = true;
    co_return 1;
}

Awaitable<int> hopAfterACancelledWait(runtime::Executor strand, std::shared_ptr<std::atomic<bool>> started) {
    // The hour-long timer is where the cancellation lands. Its error is swallowed, so the
    // coroutine goes on to runOn with its frame already cancelled.
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
    co_return co_await runtime::runOn(std::move(strand), noteStart(std::move(started)));
}

TEST(RunOn, ACallerThatIsAlreadyCancelledStartsNothing) {
    asio::io_context ctx;
    runtime::IoThread io;
    auto started = std::make_shared<std::atomic<bool>>(false);
    asio::cancellation_signal signal;
    std::string outcome;
    asio::co_spawn(ctx, hopAfterACancelledWait(asio::make_strand(io.executor()), started),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, int) {
                       outcome = runtime::isCancellation(e) ? "cancelled" : "other";
                   }));
    testsupport::pollReady(ctx);
    // A plain co_spawn frame that has been cancelled must reach the handler as a cancellation, and
    // runOn must not start `noteStart`.
    signal.emit(asio::cancellation_type::all);
    ASSERT_TRUE(runUntil(ctx, [&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome, "cancelled");
    // The work's strand has had every chance to run it.
    std::promise<void> drained;
    // Waiting for a post on the IoThread gives anything already queued there a chance to run
    // before the flag is read.
    asio::post(io.executor(), [&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_FALSE(started->load());
}

TEST(Task, WorkWhoseContextGoesAwayEndsItsWaitersWithCancelled) {
    asio::io_context ctx;
    auto other = std::make_unique<runtime::IoThread>();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto task = runtime::Task<int>::spawn(other->executor(), noteCancellation(sawCancel));
    auto waiting = runtime::Task<int>::spawn(ctx.get_executor(), task.value());
    testsupport::pollReady(ctx);
    // Destroying the IoThread destroys the suspended work, whose catch never runs. Its waiter is
    // still expected to end with Cancelled.
    other.reset();  // stops the thread; the unfinished work is destroyed with its context
    EXPECT_EQ(outcomeOf(ctx, waiting.value()), "cancelled");
    EXPECT_FALSE(sawCancel->load());  // destroyed, not cancelled: it never resumed
    task.cancel();                    // and there is nothing left to cancel
}

// ---- time limits ----

Awaitable<void> ringAtOnce(std::chrono::nanoseconds) { co_return; }
// ringAtOnce makes a time limit expire at once. neverRing keeps it from expiring while the test
// runs.
Awaitable<void> neverRing(std::chrono::nanoseconds) { co_await runtime::sleep(1h); }

Awaitable<int> valueSoon() {
    co_await runtime::sleep(1ms);
    co_return 4;
}

Awaitable<int> failNow() {
    throw std::runtime_error("read failed");
    co_return 0;
}

// withTimeout yields an empty result when the limit ran out first. Otherwise it holds the value,
// shown here in decimal.
Awaitable<std::string> limited(Awaitable<int> op, runtime::Sleeper sleep) {
    auto limit = runtime::withTimeout(std::move(op), 10s, std::move(sleep));
    const auto got = co_await std::move(limit);
    co_return got ? std::to_string(*got) : "timed out";
}

TEST(WithTimeout, WhicheverEndsFirstDecides) {
    asio::io_context ctx;
    EXPECT_EQ(await(ctx, limited(valueSoon(), neverRing)), "4");
    // An empty Sleeper uses the real clock. The 1 ms operation finishes long before the 10 s
    // limit.
    EXPECT_EQ(await(ctx, limited(valueSoon(), {})), "4");  // the real clock, ten seconds away
    // An operation's own error propagates and is not reported as a timeout.
    EXPECT_THROW(await(ctx, limited(failNow(), neverRing)), std::runtime_error);

    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(await(ctx, limited(noteCancellation(sawCancel), ringAtOnce)), "timed out");
    // The operation that ran out of time is cancelled.
    EXPECT_TRUE(runUntil(ctx, [&] { return sawCancel->load(); }));
}

Awaitable<void> quietly() { co_return; }
Awaitable<void> foreverQuiet() { co_await runtime::sleep(1h); }

// For an operation with no value, the result is true when it ended in time and false when the
// limit ran out.
Awaitable<bool> limitedVoid(Awaitable<void> op, runtime::Sleeper sleep) {
    co_return co_await runtime::withTimeout(std::move(op), 10s, std::move(sleep));
}

TEST(WithTimeout, AnOperationWithoutValueSaysWhetherItEndedInTime) {
    asio::io_context ctx;
    EXPECT_TRUE(await(ctx, limitedVoid(quietly(), neverRing)));
    EXPECT_FALSE(await(ctx, limitedVoid(foreverQuiet(), ringAtOnce)));
}

TEST(WithTimeout, ACancelledCallerCancelsTheOperation) {
    asio::io_context ctx;
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto caller =
        runtime::Task<std::string>::spawn(ctx.get_executor(), limited(noteCancellation(sawCancel), neverRing));
    testsupport::pollReady(ctx);
    caller.cancel();
    // Cancelling the caller surfaces as Cancelled, and the operation under the limit is cancelled
    // too.
    EXPECT_THROW(await(ctx, caller.value()), runtime::Cancelled);
    EXPECT_TRUE(runUntil(ctx, [&] { return sawCancel->load(); }));
}

TEST(AfterDelay, RunsTheActionUnlessCancelledFirst) {
    asio::io_context ctx;
    int ran = 0;
    auto timer = runtime::Task<void>::spawn(ctx.get_executor(), runtime::afterDelay(
                                                                    1h, [&] { ++ran; }, ringAtOnce));
    await(ctx, timer.value());
    EXPECT_EQ(ran, 1);

    auto disarmed = runtime::Task<void>::spawn(ctx.get_executor(), runtime::afterDelay(1h, [&] { ++ran; }));
    testsupport::pollReady(ctx);
    // Cancelled before the real hour passes: the action never runs, and awaiting the task still
    // ends without throwing.
    disarmed.cancel();
    await(ctx, disarmed.value());
    EXPECT_EQ(ran, 1);
}

}  // namespace
