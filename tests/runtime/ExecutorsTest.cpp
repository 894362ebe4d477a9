/*
 * Checks the executors. Strands on a four-thread pool never run two handlers at once and keep
 * posting order. BlockingPool's runBlocking runs a function on another thread and brings its
 * value, exception or stop back to the caller's thread. A bounded join gives up after its bound
 * while the join itself continues. IoThread runs coroutines on a thread of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/BlockingPool.h"
#include "runtime/Cancelled.h"
#include "runtime/IoThread.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;

namespace {

TEST(Strand, WorkPostedToOneStrandNeverOverlaps) {
    asio::thread_pool pool(4);
    auto strand = asio::make_strand(pool.get_executor());
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    constexpr int kItems = 2000;
    for (int i = 0; i < kItems; ++i) {
        asio::post(strand, [&] {
            // A non-zero count before the increment means another handler on the strand was still
            // inside.
            if (inside.fetch_add(1) != 0) ++overlaps;
            // A little work so that overlapping would be likely if the strand did not serialise.
            volatile int spin = 0;
            // `volatile` keeps the busy loop from being optimised away.
            for (int k = 0; k < 200; ++k) spin = spin + k;
            inside.fetch_sub(1);
            ++done;
        });
    }
    pool.join();
    EXPECT_EQ(done.load(), kItems);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(Strand, KeepsPostingOrder) {
    asio::thread_pool pool(4);
    auto strand = asio::make_strand(pool.get_executor());
    std::vector<int> order;
    // The vector has no lock. Only the strand's serialisation makes these push_backs safe, and
    // join comes before any read.
    for (int i = 0; i < 500; ++i) asio::post(strand, [&order, i] { order.push_back(i); });
    pool.join();
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
}

runtime::Awaitable<void> blockingRoundTrip(runtime::BlockingPool* pool, std::thread::id* callerAfter,
                                           std::thread::id* worker, int* value) {
    *value = co_await runtime::runBlocking(
        [worker] {
            *worker = std::this_thread::get_id();
            return 5;
        },
        pool);
    *callerAfter = std::this_thread::get_id();
}

TEST(BlockingPool, RunsOffTheCallerAndResumesOnIt) {
    runtime::BlockingPool pool(2);
    asio::io_context ctx;
    std::thread::id after, worker;
    int value = 0;
    asio::co_spawn(ctx, blockingRoundTrip(&pool, &after, &worker, &value), asio::detached);
    // Runs the coroutine on the test thread. Its continuation must resume here, while the function
    // ran on a pool worker.
    ctx.run();
    EXPECT_EQ(value, 5);
    EXPECT_EQ(after, std::this_thread::get_id());
    EXPECT_NE(worker, std::this_thread::get_id());
}

runtime::Awaitable<void> blockingThrows(runtime::BlockingPool* pool, std::string* what) {
    try {
        co_await runtime::runBlocking([] { throw std::runtime_error("disk gone"); }, pool);
    } catch (const std::exception& e) {
        *what = e.what();
    }
}

TEST(BlockingPool, ErrorsComeBackToTheCaller) {
    runtime::BlockingPool pool(2);
    asio::io_context ctx;
    std::string what;
    asio::co_spawn(ctx, blockingThrows(&pool, &what), asio::detached);
    ctx.run();
    EXPECT_EQ(what, "disk gone");
}

runtime::Awaitable<void> blockingUntilStopped(runtime::BlockingPool* pool, std::atomic<bool>* sawStop) {
    co_await runtime::runBlocking(
        [sawStop](std::stop_token stop) {
            // Polls every millisecond for a stop. The five-second deadline keeps a missing stop
            // from hanging the test.
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            *sawStop = stop.stop_requested();
            if (stop.stop_requested()) throw runtime::Cancelled();
        },
        pool);
}

TEST(BlockingPool, CancellationRequestsAStop) {
    runtime::BlockingPool pool(2);
    asio::io_context ctx;
    std::atomic<bool> sawStop{false};
    auto task = runtime::Task<void>::spawn(ctx.get_executor(), blockingUntilStopped(&pool, &sawStop));
    // Gives the blocking job 20 ms to start before the task is cancelled.
    ctx.run_for(20ms);
    ctx.restart();
    task.cancel();
    EXPECT_TRUE(testsupport::runUntil(
        ctx, [&] { return task.isDone(); }, 5s));
    EXPECT_TRUE(sawStop.load());
}

runtime::Awaitable<void> sleepThenRecord(std::promise<std::thread::id>* resumedOn) {
    co_await runtime::sleep(2ms);
    resumedOn->set_value(std::this_thread::get_id());
}

TEST(BlockingPool, ABoundedJoinGivesUpOnAJobThatOutlastsItAndTheJoinGoesOn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> ended{false};
    {
        runtime::BlockingPool pool(2);
        asio::post(pool.executor(), [released, &ended] {
            released.wait();
            ended = true;
        });
        // The job is blocked on the future, so a 20 ms bound returns false and the job has not
        // ended.
        EXPECT_FALSE(pool.joinWithin(std::chrono::milliseconds(20)));
        EXPECT_FALSE(ended);
        // The job ends later; the join that was left running sees it, and so does a second call.
        release.set_value();
        // Once released, the job ends and a second call returns true. An idle pool joins with true
        // as well.
        EXPECT_TRUE(pool.joinWithin(std::chrono::seconds(30)));
        EXPECT_TRUE(ended);
    }
    runtime::BlockingPool idle(2);
    EXPECT_TRUE(idle.joinWithin(std::chrono::seconds(30)));
}

TEST(IoThread, RunsWorkOnItsOwnThreadUntilStopped) {
    runtime::IoThread io;
    std::promise<std::thread::id> resumed;
    auto future = resumed.get_future();
    asio::co_spawn(io.executor(), sleepThenRecord(&resumed), asio::detached);
    // The coroutine sleeps 2 ms and reports its thread, which must differ from the test thread.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    io.stop();
}

}  // namespace
