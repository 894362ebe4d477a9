// A release whose caller is cancelled while the old capture's stop is held: the stop runs to
// its end, is not counted as failed, nothing is stranded, and what comes next works. Each case
// is a viewer's or the helper's step that cancels the operation waiting for the release.

#include <functional>
#include <string>
#include <vector>

#include "host/session/controller/ServingFixture.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

class ControllerCleanupCancelTest;

struct CancelCase {
    const char* label;
    // Starts the operation whose release of the old capture the script holds.
    std::function<void(ControllerCleanupCancelTest&)> hold;
    // Cancels that operation while its release is held, and releases it once cancelled.
    std::function<void(ControllerCleanupCancelTest&)> cancelThenRelease;
    // What must work afterwards.
    std::function<void(ControllerCleanupCancelTest&)> next;
};

class ControllerCleanupCancelTest : public ServingFixture, public ::testing::WithParamInterface<CancelCase> {
public:
    // For the cases' steps.
    using ServingFixture::command;
    using ServingFixture::editorID;
    using ServingFixture::event;
    using ServingFixture::helperLines;
    using ServingFixture::await;
    using ServingFixture::captures;
    using ServingFixture::controller;
    using ServingFixture::ctx;
    using ServingFixture::probe;
    using ServingFixture::waitFor;

    void holdTheOldCapturesStop() {
        captures.holdStops = true;
        stoppedBefore = captures.made.at(0)->stops;
    }

    void waitForTheHeldStop() {
        ASSERT_TRUE(waitFor([&] { return captures.waitingStops == 1; })) << "the old capture's stop was not reached";
    }

    // The viewer selects a window again: the switch waits for the old capture's stop.
    void switchWindowsWhileTheOldStopIsHeld() {
        holdTheOldCapturesStop();
        command({{"type", "select_window"}, {"windowId", editorID}, {"id", 2}});
        waitForTheHeldStop();
    }

    void releaseTheStop() {
        // The cancellation reaches the waiting operation first, as it does when the event is
        // handled on the main executor itself.
        testsupport::pollReady(ctx);
        captures.holdStops = false;
        captures.releaseStops.resume();
    }

    // The next generation is announced: the recovery went on instead of ending the session.
    void expectAGenerationAnnounced() {
        EXPECT_TRUE(waitFor([&] { return !helperLines("recovery_state").empty(); }))
            << "no generation was announced; status: " << controller->status().get();
    }

    int stoppedBefore = 0;
    runtime::Task<bool> stopping;
};

TEST_P(ControllerCleanupCancelTest, TheHeldStopEndsNothingIsStrandedAndTheNextStepWorks) {
    connect();
    selectEditor(1);
    const auto old = captures.made.at(0);
    GetParam().hold(*this);
    GetParam().cancelThenRelease(*this);
    ASSERT_TRUE(waitFor([&] { return old->stops == stoppedBefore + 1; })) << "the old capture's stop never ended";
    GetParam().next(*this);
    EXPECT_TRUE(probe->stranded().empty()) << "a stop that succeeded was counted as failed";
    EXPECT_NE(controller->status().get(), lookup("前の映像取得が残っています。"));
    EXPECT_FALSE(probe->sessionEndInvalid()) << "the session was ended: " << controller->status().get();
}

INSTANTIATE_TEST_SUITE_P(
    Cancellations, ControllerCleanupCancelTest,
    ::testing::Values(
        // A viewer switches windows while the old capture's flush is held; the helper then
        // enables recovery, which cancels the switch.
        CancelCase{"switchThenRecoveryEnabled",
                   [](ControllerCleanupCancelTest& t) { t.switchWindowsWhileTheOldStopIsHeld(); },
                   [](ControllerCleanupCancelTest& t) {
                       t.event({{"type", "status"}, {"state", "recovery_enabled"}});
                       t.releaseTheStop();
                   },
                   [](ControllerCleanupCancelTest& t) { t.expectAGenerationAnnounced(); }},
        // The first generation change holds the old capture's release; "reconnecting" cancels it.
        CancelCase{"recoveryChangeThenReconnecting",
                   [](ControllerCleanupCancelTest& t) {
                       t.holdTheOldCapturesStop();
                       t.event({{"type", "status"}, {"state", "recovery_enabled"}});
                       t.waitForTheHeldStop();
                   },
                   [](ControllerCleanupCancelTest& t) {
                       t.event({{"type", "status"}, {"state", "reconnecting"}});
                       t.releaseTheStop();
                   },
                   [](ControllerCleanupCancelTest& t) {
                       ASSERT_TRUE(t.waitFor([&] {
                           return t.probe->recoveryPhase().kind() == HostRecoveryPhase::Kind::waitingForConnected;
                       })) << "status: "
                           << t.controller->status().get();
                       t.event({{"type", "status"}, {"state", "connected"}});
                       t.expectAGenerationAnnounced();
                   }},
        // A stop cancels the switch that waits for the release; the host can listen again.
        CancelCase{"switchThenStop",
                   [](ControllerCleanupCancelTest& t) { t.switchWindowsWhileTheOldStopIsHeld(); },
                   [](ControllerCleanupCancelTest& t) {
                       t.stopping = runtime::Task<bool>::spawn(t.ctx.get_executor(), stopInTask(t.controller));
                       ASSERT_TRUE(t.waitFor([&] { return t.probe->stopping(); }));
                       t.releaseTheStop();
                   },
                   [](ControllerCleanupCancelTest& t) {
                       EXPECT_TRUE(t.await(t.stopping.value())) << "status: " << t.controller->status().get();
                       EXPECT_EQ(t.captures.running(), 0u);
                       EXPECT_NO_THROW(t.controller->listen());
                       EXPECT_TRUE(t.controller->hasTransport());
                   }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quillon::testing
