/*
 * Tests runtime::OneShot, which delivers one value or one error to a waiting coroutine. resume and
 * fail return true only for the call that settles the shot, and every later call returns false. A
 * value set before anyone waits is kept, and a failure is rethrown out of wait(). When four
 * threads race to resume, exactly one wins and the waiter sees a single value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "runtime/Cancelled.h"
#include "runtime/OneShot.h"
#include "runtime/Task.h"

using namespace std::chrono_literals;

namespace {

// The OneShot is taken by value, yet the test resumes its own copy and the value still arrives
// here, so copies share one state.
runtime::Awaitable<void> waitInto(runtime::OneShot<std::string> shot, std::vector<std::string>* seen) {
    seen->push_back(co_await shot.wait());
}

runtime::Awaitable<void> waitError(runtime::OneShot<int> shot, std::string* what) {
    try {
        co_await shot.wait();
    } catch (const std::exception& e) {
        *what = e.what();
    }
}

TEST(OneShot, ResumedTwiceDeliversOnce) {
    asio::io_context ctx;
    runtime::OneShot<std::string> shot;
    std::vector<std::string> seen;
    asio::co_spawn(ctx, waitInto(shot, &seen), asio::detached);
    // poll runs the coroutine until it suspends in wait(). It leaves the context stopped once no
    // work is left, so restart is needed before the later run.
    ctx.poll();
    ctx.restart();
    EXPECT_TRUE(shot.resume("first"));
    EXPECT_FALSE(shot.resume("second"));
    EXPECT_FALSE(shot.fail(std::runtime_error("late")));
    ctx.run();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "first");
}

TEST(OneShot, ResumeBeforeWaitIsKept) {
    asio::io_context ctx;
    runtime::OneShot<std::string> shot;
    shot.resume("early");
    std::vector<std::string> seen;
    asio::co_spawn(ctx, waitInto(shot, &seen), asio::detached);
    ctx.run();
    ASSERT_EQ(seen, std::vector<std::string>{"early"});
}

TEST(OneShot, FailureIsThrownToTheWaiter) {
    asio::io_context ctx;
    runtime::OneShot<int> shot;
    std::string what;
    asio::co_spawn(ctx, waitError(shot, &what), asio::detached);
    // fail comes before run, so the coroutine starts only after the shot has already failed and
    // must still see the error.
    shot.fail(std::runtime_error("refused"));
    ctx.run();
    EXPECT_EQ(what, "refused");
}

TEST(OneShot, RacingResumersFromThreadsDeliverExactlyOnce) {
    // Fifty rounds give the four threads many chances to interleave differently.
    for (int round = 0; round < 50; ++round) {
        asio::io_context ctx;
        runtime::OneShot<std::string> shot;
        std::vector<std::string> seen;
        asio::co_spawn(ctx, waitInto(shot, &seen), asio::detached);
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                if (shot.resume(std::to_string(i))) ++winners;
            });
        }
        for (auto& t : threads) t.join();
        // The threads are joined before run, so the waiter starts only after the race is over;
        // exactly one resume returned true and exactly one value arrived.
        ctx.run();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(seen.size(), 1u);
    }
}

}  // namespace
