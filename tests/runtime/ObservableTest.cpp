/*
 * Tests runtime::Observable and runtime::shielded. The Observable tests check three things: each
 * set call, repeats included, reaches observers while get still returns the old value; resetting a
 * Subscription stops further calls even in the middle of an announcement; and a Subscription may
 * be reset after its Observable is gone. The shielded test cancels a Task that is waiting on a
 * shielded OneShot and checks that the Task ends only once the OneShot is resumed.
 */
#include "runtime/Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/OneShot.h"
#include "runtime/Shielded.h"
#include "runtime/Task.h"
#include "support/common/Await.h"

namespace {

using runtime::Observable;

TEST(ObservableTest, AnnouncesEachAssignmentBeforeItTakesEffect) {
    Observable<std::string> status("a");
    std::vector<std::pair<std::string, std::string>> seen;  // (current, next) at announcement
    // The observer reads status.get() inside the callback, so each recorded pair holds the value
    // before the assignment and the value being assigned.
    auto subscription = status.observe([&](const std::string& next) { seen.emplace_back(status.get(), next); });
    status.set("b");
    status.set("b");  // repeats are announced too
    EXPECT_EQ(status.get(), "b");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "b"}}));
}

TEST(ObservableTest, EndedSubscriptionsHearNothingEvenWhenEndedDuringAnAnnouncement) {
    Observable<int> value(0);
    int first = 0, second = 0;
    Observable<int>::Subscription secondSubscription;
    auto firstSubscription = value.observe([&](int) {
        ++first;
        // This reset happens inside set(1), before the second observer's turn; second staying 0
        // shows the announcement skips it.
        secondSubscription.reset();  // the observer after this one must not be called any more
    });
    secondSubscription = value.observe([&](int) { ++second; });
    value.set(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    firstSubscription.reset();
    value.set(2);
    EXPECT_EQ(first, 1);
}

TEST(ObservableTest, SubscriptionMayOutliveTheValue) {
    Observable<int>::Subscription subscription;
    {
        Observable<int> value(0);
        subscription = value.observe([](int) {});
    }
    subscription.reset();  // nothing to unregister from; must not touch freed memory
}

runtime::Awaitable<int> shieldedWait(runtime::OneShot<int> answer, bool* resumed) {
    auto wait = answer.wait();
    // shielded keeps a cancel of the spawned Task from ending this co_await, so resumed becomes
    // true only after answer.resume.
    const int value = co_await runtime::shielded(std::move(wait));
    *resumed = true;
    co_return value;
}

TEST(ShieldedTest, CancellingTheCallerDoesNotEndTheWait) {
    asio::io_context ctx;
    runtime::OneShot<int> answer;
    bool resumed = false;
    auto task = runtime::Task<int>::spawn(ctx.get_executor(), shieldedWait(answer, &resumed));
    testsupport::pollReady(ctx);
    task.cancel();
    // The predicate never holds, so the context runs for the whole 20 ms, giving the cancel time
    // to act before the check.
    testsupport::runUntil(
        ctx, [] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(task.isDone()) << "a cancelled caller still waits for the shielded result";
    answer.resume(7);
    EXPECT_EQ(testsupport::await(ctx, task.value()), 7);
    EXPECT_TRUE(resumed);
}

}  // namespace
