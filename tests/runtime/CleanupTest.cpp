// Clean-up steps that a caller's cancellation can neither skip nor cut short, under a bound.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/Cancelled.h"
#include "runtime/Cleanup.h"
#include "runtime/OneShot.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;

namespace cleanup_test {

using runtime::Awaitable;
using testsupport::await;
using testsupport::runUntil;

// A release that waits for the test, then reports how it ended.
struct Release {
    // The release blocks on this until the test resumes it.
    runtime::OneShot<void> gate;
    // Set before the wait, so the test can tell the release began while it still hangs on the
    // gate.
    bool started = false;
    std::string ended;  // "released" or what ended its wait
};

// Records how the release ended: "released" with value 7 when the gate opens, otherwise
// "cancelled" or the message. It then rethrows so `cleanup` sees the failure.
Awaitable<int> release(std::shared_ptr<Release> state) {
    state->started = true;
    try {
        auto opened = state->gate.wait();
        co_await std::move(opened);
    } catch (const std::exception& e) {
        state->ended = runtime::isCancellation(std::current_exception()) ? "cancelled" : e.what();
        throw;
    }
    state->ended = "released";
    co_return 7;
}

Awaitable<void> ringAtOnce(std::chrono::nanoseconds) { co_return; }
Awaitable<void> neverRing(std::chrono::nanoseconds) { co_await runtime::sleep(1h); }

// A caller that waits for something of its own first (where its cancellation lands), then
// releases: the shape of every stop and exit path.
Awaitable<std::string> releaseAfterOwnWait(std::shared_ptr<Release> state, runtime::OneShot<void> own) {
    // The caller's cancellation is swallowed here so that it still goes on to the release, as stop
    // paths do.
    try {
        auto waiting = own.wait();
        co_await std::move(waiting);
    } catch (const runtime::Cancelled&) {
    }
    auto executor = co_await asio::this_coro::executor;
    try {
        // With a one-hour bound and neverRing the bound never expires, so only the caller could
        // cut the release short.
        const int got = co_await runtime::cleanup(executor, release(state), 1h, neverRing);
        co_return std::to_string(got);
    } catch (const std::exception&) {
        co_return runtime::isCancellation(std::current_exception()) ? "cancelled" : "failed";
    }
}

// `task` is cancelled in its own wait; `taskCancelledInTheWait` is cancelled while it awaits the
// release; `frameThatRefusesAwaits` is a plain co_spawn frame.
enum class Caller { task, taskCancelledInTheWait, frameThatRefusesAwaits };

struct CallerCase {
    const char* label;
    Caller caller;
    const char* seen;  // what the caller sees of the release
};

class CleanupCallerTest : public ::testing::TestWithParam<CallerCase> {};

// Whatever the caller's state, the release runs to its end and is never cut by the caller.
TEST_P(CleanupCallerTest, TheReleaseRunsToItsEndAndIsNeverCutByTheCaller) {
    asio::io_context ctx;
    auto state = std::make_shared<Release>();
    runtime::OneShot<void> own;
    std::string seen;
    runtime::Task<std::string> task;
    asio::cancellation_signal signal;
    if (GetParam().caller == Caller::frameThatRefusesAwaits) {
        // A plain co_spawn keeps Asio's default: once cancelled, every co_await throws.
        asio::co_spawn(ctx, releaseAfterOwnWait(state, own),
                       asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, std::string got) {
                           seen = e ? (runtime::isCancellation(e) ? "cancelled" : "failed") : got;
                       }));
        testsupport::pollReady(ctx);
        signal.emit(asio::cancellation_type::all);
    } else {
        task = runtime::Task<std::string>::spawn(ctx.get_executor(), releaseAfterOwnWait(state, own));
        testsupport::pollReady(ctx);
        if (GetParam().caller == Caller::task) {
            task.cancel();
        } else {
            // Opens the caller's own wait first, so the cancellation lands while the caller awaits
            // `cleanup`.
            own.resume();
            ASSERT_TRUE(runUntil(ctx, [&] { return state->started; }));
            task.cancel();
        }
    }
    ASSERT_TRUE(runUntil(ctx, [&] { return state->started; })) << "the release never started";
    testsupport::pollReady(ctx);
    // The release is still hanging on its gate; a non-empty `ended` here would mean it received
    // the caller's cancellation.
    EXPECT_EQ(state->ended, "") << "the caller's cancellation reached the release";
    state->gate.resume();
    ASSERT_TRUE(runUntil(ctx, [&] { return !state->ended.empty(); }));
    EXPECT_EQ(state->ended, "released");
    // Only the two Task cases set `task`. The co_spawn case reports through its handler instead.
    if (task.valid()) seen = await(ctx, task.value());
    ASSERT_TRUE(runUntil(ctx, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CleanupCallerTest,
    ::testing::Values(CallerCase{"cancelled before it releases", Caller::task, "7"},
                      CallerCase{"cancelled while it waits for the release", Caller::taskCancelledInTheWait, "7"},
                      // Its wait is refused, but the release was started in the call itself.
                      CallerCase{"whose frame refuses awaits once cancelled", Caller::frameThatRefusesAwaits,
                                 "cancelled"}),
    [](const auto& info) {
        std::string name;
        // Turns the label into a legal test name, so "cancelled before it releases" becomes
        // "cancelled_before_it_releases".
        for (const char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

Awaitable<int> failingRelease() {
    throw std::runtime_error("stop refused");
    co_return 0;
}

Awaitable<int> boundedRelease(Awaitable<int> step, runtime::Sleeper sleep) {
    auto executor = co_await asio::this_coro::executor;
    co_return co_await runtime::cleanup(executor, std::move(step), 250ms, std::move(sleep));
}

TEST(Cleanup, GivesTheReleasesValueOrError) {
    asio::io_context ctx;
    auto state = std::make_shared<Release>();
    // Opening the gate first lets the release finish at once with 7.
    state->gate.resume();
    EXPECT_EQ(await(ctx, boundedRelease(release(state), neverRing)), 7);
    try {
        // The release's own error must arrive unchanged, and not as an overdue or a cancellation.
        await(ctx, boundedRelease(failingRelease(), neverRing));
        ADD_FAILURE() << "the release's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stop refused");
    }
}

TEST(Cleanup, AReleasePastItsBoundIsCancelledAndReportedOverdue) {
    asio::io_context ctx;
    auto state = std::make_shared<Release>();
    try {
        // ringAtOnce expires the 250 ms bound while the release waits on its closed gate.
        await(ctx, boundedRelease(release(state), ringAtOnce));
        ADD_FAILURE() << "an unfinished release was reported done";
    } catch (const runtime::CleanupOverdue& overdue) {
        EXPECT_EQ(overdue.bound(), 250ms);
        EXPECT_STREQ(overdue.what(), "clean-up did not end within 250 ms");
    }
    // The overdue release is itself cancelled, which its catch records.
    EXPECT_TRUE(runUntil(ctx, [&] { return state->ended == "cancelled"; }));
}

}  // namespace cleanup_test
