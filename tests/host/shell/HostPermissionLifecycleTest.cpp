#include "host/shell/HostPermissionLifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/OneShot.h"
#include "support/common/Await.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The controller as the lifecycle sees it: whether it owns work, stops that the test answers,
// and a count of begins.
struct LifecycleController {
    bool owns = true;
    std::vector<runtime::OneShot<bool>> stops;
    int begins = 0;

    static runtime::Awaitable<bool> stop(LifecycleController* self) {
        auto answer = self->stops.emplace_back();
        co_return co_await answer.wait();
    }
};

class HostPermissionLifecycleTest : public ::testing::Test {
protected:
    HostPermissionLifecycleTest() {
        lifecycle = HostPermissionLifecycle::create([this] { return controller.owns; },
                                                    [this] { return LifecycleController::stop(&controller); },
                                                    [this] { ++controller.begins; }, ctx.get_executor());
    }

    void update(bool ready) {
        lifecycle->update(ready);
        settle();
    }
    // Runs everything the lifecycle has made ready, and what that makes ready in turn: all of
    // its work is posted to this context, so nothing is left once a poll finds none. A slice of
    // time instead could pass, on a busy machine, before a posted begin had run.
    void settle() {
        do {
            if (ctx.stopped()) ctx.restart();
        } while (ctx.poll() > 0);
    }
    void answerStop(std::size_t index, bool stopped) {
        ASSERT_LT(index, controller.stops.size());
        controller.stops[index].resume(stopped);
        settle();
    }

    asio::io_context ctx;
    LifecycleController controller;
    std::shared_ptr<HostPermissionLifecycle> lifecycle;
};

TEST_F(HostPermissionLifecycleTest, FirstReadinessBeginsOnceHoweverOftenItIsReported) {
    update(true);
    update(true);
    update(true);
    EXPECT_EQ(controller.begins, 1);
    EXPECT_TRUE(lifecycle->began());
}

TEST_F(HostPermissionLifecycleTest, LossStopsOnceAndReturnBeginsOnceAfterTheStop) {
    update(true);
    update(false);
    ASSERT_EQ(controller.stops.size(), 1u);
    EXPECT_TRUE(lifecycle->resumeAfterLoss());
    update(true);
    EXPECT_EQ(controller.begins, 1) << "no begin while the stop runs";
    answerStop(0, true);
    EXPECT_EQ(controller.begins, 2);
    update(true);
    EXPECT_EQ(controller.begins, 2);
    EXPECT_FALSE(lifecycle->hasStopTask());
}

TEST_F(HostPermissionLifecycleTest, FlappingWhileTheStopRunsStopsOnceAndBeginsOnce) {
    update(true);
    update(false);
    update(true);
    update(false);
    update(true);
    EXPECT_EQ(controller.stops.size(), 1u);
    answerStop(0, true);
    EXPECT_EQ(controller.begins, 2);
}

TEST_F(HostPermissionLifecycleTest, AStopThatEndsWhileNotReadyBeginsWithTheNextReadiness) {
    update(true);
    update(false);
    answerStop(0, true);
    EXPECT_EQ(controller.begins, 1);
    EXPECT_TRUE(lifecycle->hasStopTask()) << "collected by the next begin";
    update(false);
    EXPECT_EQ(controller.stops.size(), 1u) << "a present stop task blocks another stop";
    update(true);
    EXPECT_EQ(controller.begins, 2);
}

TEST_F(HostPermissionLifecycleTest, AFailedStopMakesTheLifecycleInert) {
    update(true);
    update(false);
    answerStop(0, false);
    update(true);
    EXPECT_TRUE(lifecycle->stopFailed());
    EXPECT_EQ(controller.begins, 1);
    update(false);
    update(true);
    EXPECT_EQ(controller.stops.size(), 1u);
    EXPECT_EQ(controller.begins, 1);
}

TEST_F(HostPermissionLifecycleTest, AStopThatThrowsCountsAsFailed) {
    update(true);
    update(false);
    ASSERT_EQ(controller.stops.size(), 1u);
    controller.stops[0].fail(std::runtime_error("release not confirmed"));
    settle();
    update(true);
    EXPECT_TRUE(lifecycle->stopFailed());
    EXPECT_EQ(controller.begins, 1);
}

TEST_F(HostPermissionLifecycleTest, ALossWithNothingOwnedStopsNothingAndBeginsNothingAgain) {
    update(true);
    controller.owns = false;
    update(false);
    EXPECT_TRUE(controller.stops.empty());
    EXPECT_FALSE(lifecycle->resumeAfterLoss());
    update(true);
    EXPECT_EQ(controller.begins, 1);
}

TEST_F(HostPermissionLifecycleTest, LossBeforeTheFirstReadinessStillBeginsAtReadiness) {
    update(false);  // owns work (a restore under way) before the permissions were ever ready
    ASSERT_EQ(controller.stops.size(), 1u);
    update(true);
    answerStop(0, true);
    EXPECT_EQ(controller.begins, 1);
}

}  // namespace
}  // namespace quillon
