/*
 * Tests runtime::pollUntil against a ManualClock, whose sleeps() lists every sleep requested
 * through its sleeper. The table drives a condition that starts holding at a chosen look. For each
 * case it checks the result, the number of looks and the list of 100 ms sleeps. The second test
 * cancels the polling Task during its second sleep and expects Cancelled to be thrown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "runtime/Cancelled.h"
#include "runtime/PollUntil.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/common/ManualClock.h"

using namespace std::chrono_literals;

namespace {

using testsupport::ManualClock;

struct PollCase {
    const char* name;
    int holdsAtLook;  // the look (1 = the first) from which the condition holds; 0: never
    std::chrono::milliseconds bound;
    bool held;
    int looks;
    int sleeps;
};

TEST(PollUntil, LooksBeforeEverySleepAndOnceMoreAtTheDeadline) {
    // With a 500 ms bound and a 100 ms step, the looks come at 0, 100, 200, 300, 400 and 500 ms:
    // six looks and five sleeps. With a 250 ms bound they come at 0, 100 and 200 ms plus one at
    // the deadline, giving four looks and three full 100 ms sleeps.
    const std::vector<PollCase> cases{
        {"holds at once", 1, 500ms, true, 1, 0}, {"holds after three sleeps", 4, 500ms, true, 4, 3},
        {"never holds", 0, 500ms, false, 6, 5},  {"holds at the very deadline", 6, 500ms, true, 6, 5},
        {"no time at all", 0, 0ms, false, 1, 0}, {"a bound between two looks", 0, 250ms, false, 4, 3},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        int looks = 0;
        // The counter goes up on every call, even when holdsAtLook is 0. For holdsAtLook 4, calls
        // 1 to 3 return false and call 4 returns true, after three sleeps.
        auto condition = [&] { return ++looks >= c.holdsAtLook && c.holdsAtLook > 0; };
        asio::io_context ctx;
        auto polled = runtime::pollUntil(condition, c.bound, 100ms, clock.monotonic(), clock.sleeper());
        const bool held = testsupport::await(ctx, std::move(polled), 10s);
        EXPECT_EQ(held, c.held) << c.name;
        EXPECT_EQ(looks, c.looks) << c.name;
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(static_cast<std::size_t>(c.sleeps), 100ms))
            << c.name;
    }
}

runtime::Awaitable<bool> pollForever(ManualClock clock) {
    co_return co_await runtime::pollUntil([] { return false; }, 1h, 100ms, clock.monotonic(), clock.sleeper());
}

TEST(PollUntil, CancellationEndsTheWaitWithItsError) {
    ManualClock clock;
    asio::io_context ctx;
    runtime::Task<bool> task;
    clock.onSleep([&](auto) {
        // The cancel comes from inside the second sleep. The later check for exactly two sleeps
        // shows that no third sleep starts after cancellation.
        if (clock.sleeps().size() == 2) task.cancel();
    });
    task = runtime::Task<bool>::spawn(ctx.get_executor(), pollForever(clock));
    ASSERT_TRUE(testsupport::runUntil(
        ctx, [&] { return task.isDone(); }, 10s));
    auto value = task.value();
    EXPECT_THROW(testsupport::await(ctx, std::move(value), 10s), runtime::Cancelled);
    EXPECT_EQ(clock.sleeps().size(), 2u);
}

}  // namespace
