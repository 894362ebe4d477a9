#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "platform/qt/QtExecutor.h"
#include "runtime/Cancelled.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"

using namespace std::chrono_literals;
using quillon::platform::QtExecutionContext;
using quillon::platform::QtExecutor;

namespace {

struct Observed {
    std::thread::id before;
    std::thread::id after;
    bool done = false;
    bool cancelled = false;
};

runtime::Awaitable<void> sleepOnQt(Observed* seen) {
    seen->before = std::this_thread::get_id();
    co_await runtime::sleep(20ms);
    seen->after = std::this_thread::get_id();
    seen->done = true;
    QCoreApplication::quit();
}

class QtExecutorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qt_executor_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    // Runs the Qt loop until the work quits it, with a bound so a fault fails instead of hanging.
    static void runLoop() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(5000);
        QCoreApplication::exec();
    }

    static inline QCoreApplication* app_ = nullptr;
};

TEST_F(QtExecutorTest, CoroutineResumesOnTheQtThreadAfterATimerWait) {
    QObject receiver;
    QtExecutionContext context(&receiver);
    Observed seen;
    auto task = runtime::Task<void>::spawn(QtExecutor(context), sleepOnQt(&seen));
    runLoop();
    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.before, std::this_thread::get_id());
    EXPECT_EQ(seen.after, std::this_thread::get_id());
}

runtime::Awaitable<void> sleepLong(Observed* seen) {
    try {
        co_await runtime::sleep(1h);
    } catch (const runtime::Cancelled&) {
        seen->cancelled = true;
    }
    seen->after = std::this_thread::get_id();
    seen->done = true;
    QCoreApplication::quit();
}

TEST_F(QtExecutorTest, CancelFromAnotherThreadEndsTheWaitOnTheQtThread) {
    QObject receiver;
    QtExecutionContext context(&receiver);
    Observed seen;
    auto task = runtime::Task<void>::spawn(QtExecutor(context), sleepLong(&seen));
    std::thread other([task] {
        std::this_thread::sleep_for(10ms);
        task.cancel();
    });
    runLoop();
    other.join();
    ASSERT_TRUE(seen.done);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_EQ(seen.after, std::this_thread::get_id());
}

TEST_F(QtExecutorTest, PostedWorkRunsInOrderOnTheLoop) {
    QObject receiver;
    QtExecutionContext context(&receiver);
    std::vector<int> order;
    QtExecutor ex(context);
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) asio::post(ex, [&order, i] { order.push_back(i); });
        asio::post(ex, [] { QCoreApplication::quit(); });
    });
    poster.join();
    runLoop();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A thread that outlives the main executor's context (a helper's reader ending after the host has
// quit) may still post to its copy of the executor: the work is dropped, never run and never a
// reach into the freed context.
TEST_F(QtExecutorTest, WorkPostedAfterTheContextIsGoneIsDropped) {
    auto receiver = std::make_unique<QObject>();
    auto context = std::make_unique<QtExecutionContext>(receiver.get());
    const QtExecutor ex(*context);
    const runtime::Executor any(ex);
    context.reset();
    receiver.reset();

    auto ran = std::make_shared<bool>(false);
    std::thread poster([any, ran] {
        asio::post(any, [ran] { *ran = true; });
        asio::post(asio::require(any, asio::execution::blocking.never), [ran] { *ran = true; });
    });
    poster.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(*ran);
    EXPECT_EQ(ran.use_count(), 1) << "the dropped work was kept";
}

}  // namespace
