// Each counter of the controller fences the work it names: a result that belongs to an earlier
// listen changes nothing.

#include "host/session/controller/ControllerFixture.h"

namespace quillon::testing {
namespace {

// Chooses what happens while a window listing is held in flight.
enum class FenceAction { none, listen, stop, exit };

struct RefreshFenceCase {
    const char* label;
    FenceAction action;
    // Whether the refresh is expected to fail with OPERATION_CANCELLED rather than return.
    bool cancelled;
};

// A window listing that waits until the test lets it answer.
struct HeldListing {
    bool entered = false;
    runtime::OneShot<void> answer;
    std::vector<ShareableWindow> windows{FakeWindowDesktop::window(101, 500, "Editor", {0, 0, 800, 600})};

    // Marks entry, waits for `answer`, and then returns the single window.
    static runtime::Awaitable<std::vector<ShareableWindow>> list(HeldListing* self) {
        self->entered = true;
        auto gate = self->answer;
        co_await gate.wait();
        co_return self->windows;
    }
};

// Resolves to the number of entries that the catalog's refresh returned.
runtime::Awaitable<std::size_t> refreshCount(MacHostController* controller) {
    auto entries = co_await controller->catalog().refresh();
    co_return entries.size();
}

class ControllerRefreshFenceTest : public ControllerFixture, public ::testing::WithParamInterface<RefreshFenceCase> {};

TEST_P(ControllerRefreshFenceTest, AListingInFlightIsDroppedByListenStopAndExit) {
    HeldListing held;
    listing = [&held] { return HeldListing::list(&held); };
    fake.setScript(1, exitOnSignal(1, 1));
    makeReady();
    // Stop and exit need a running listen; listen starts one itself in the switch below.
    if (GetParam().action == FenceAction::stop || GetParam().action == FenceAction::exit) listenRun(1);

    auto refreshing = runtime::Task<std::size_t>::spawn(ctx.get_executor(), refreshCount(controller.get()));
    // Waits until the listing has begun, so the action falls while it is in flight.
    ASSERT_TRUE(waitFor([&] { return held.entered; }));
    switch (GetParam().action) {
        case FenceAction::none: break;
        case FenceAction::listen: listenRun(1); break;
        case FenceAction::stop: EXPECT_TRUE(stopController()); break;
        case FenceAction::exit: exitRun(1); break;
    }
    held.answer.resume();
    // With no action the refresh returns the catalog's entries; after listen, stop or exit it
    // fails as cancelled and the catalog stays empty.
    try {
        const auto offered = await(refreshing.value());
        EXPECT_EQ(offered, controller->catalog().entries().size());
        EXPECT_FALSE(GetParam().cancelled) << "the stale listing was used";
    } catch (const HostFailure& failure) {
        EXPECT_TRUE(GetParam().cancelled);
        EXPECT_EQ(failure.code(), "OPERATION_CANCELLED");
        EXPECT_TRUE(controller->catalog().entries().empty()) << "nothing of the stale listing was kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, ControllerRefreshFenceTest,
                         ::testing::Values(RefreshFenceCase{"nothing", FenceAction::none, false},
                                           RefreshFenceCase{"listen", FenceAction::listen, true},
                                           RefreshFenceCase{"stop", FenceAction::stop, true},
                                           RefreshFenceCase{"exit", FenceAction::exit, true}),
                         [](const auto& info) { return std::string(info.param.label); });

class ControllerFenceTest : public ControllerFixture {};

TEST_F(ControllerFenceTest, WorkOfAnEarlierListenIsNoLongerActive) {
    fake.setScript(1, exitOnSignal(1, 1));
    makeReady();
    auto first = listenRun(1);
    probe->setConnected(true);
    const auto generation = controller->gate().generation;
    const auto peer = controller->gate().peerGeneration;
    // active takes a generation, a helper and a cancelled flag; a null helper means the current
    // one.
    EXPECT_TRUE(controller->active(generation, first, false));
    EXPECT_TRUE(controller->active(generation, nullptr, false)) << "the current helper by default";
    EXPECT_TRUE(controller->peerActive(peer, first, false));
    EXPECT_FALSE(controller->active(generation, first, true)) << "a cancelled task is never active";
    // peerActive, unlike active, does not fall back to the current helper when given null.
    EXPECT_FALSE(controller->peerActive(peer, nullptr, false)) << "a command names its helper";

    exitRun(1);
    // Reconnecting after the exit does not bring the old generation back.
    probe->setConnected(true);
    EXPECT_FALSE(controller->active(generation, first, false));
    EXPECT_FALSE(controller->peerActive(peer, first, false));

    auto second = listenRun(2);
    probe->setConnected(true);
    const auto now = controller->gate().generation;
    EXPECT_TRUE(controller->active(now, second, false));
    EXPECT_FALSE(controller->active(now, first, false)) << "the gate belongs to the new helper";
    EXPECT_FALSE(controller->peerActive(controller->gate().peerGeneration, first, false));
}

TEST_F(ControllerFenceTest, EachEndOfAListenRaisesTheInputRevisionAndAListenResetsIt) {
    fake.setScript(1, exitOnSignal(1, 1));
    makeReady();
    listenRun(1);
    // A listen starts the input revision at 0; the exit makes it 1 and the stop makes it 2.
    EXPECT_EQ(controller->inputRevision(), 0u);
    exitRun(1);
    EXPECT_EQ(controller->inputRevision(), 1u);
    EXPECT_TRUE(stopController());
    EXPECT_EQ(controller->inputRevision(), 2u);
    // A new listen resets both the input revision and the recovery number to 0.
    probe->recoveryNumberField() = 4;
    listenRun(2);
    EXPECT_EQ(controller->inputRevision(), 0u);
    EXPECT_EQ(controller->recoveryNumber(), 0);
}

TEST_F(ControllerFenceTest, ARelistenTimerOfAnEarlierGenerationListensNoMore) {
    makeReady();
    rearm.hold = true;
    probe->wantsListening() = true;
    // Schedules a re-arm while it is held, then advances the gate before releasing it.
    ASSERT_TRUE(probe->scheduleRearm(false));
    probe->gate().advance();  // the surface moved on meanwhile
    rearm.release.resume();
    // The released timer belongs to an older generation: it neither listens nor defers a restart.
    settle(20ms);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_FALSE(probe->restartWhenSettled());
    EXPECT_EQ(fake.runCount(), 0);
}

TEST_F(ControllerFenceTest, EventsAndTheExitOfAHelperThatWasStoppedAreNotHeard) {
    makeReady();
    auto first = listenRun(1);
    const auto generation = controller->gate().generation;
    EXPECT_TRUE(stopController());
    // Its exit came while the stop ran and was dropped; a late delivery finds another owner.
    first->onExit(1);
    first->onEvent(nlohmann::json{{"type", "status"}, {"state", "registered"}});
    EXPECT_EQ(controller->gate().generation, generation + 1) << "only the stop advanced it";
    EXPECT_FALSE(probe->exitCleanupTask().valid());
}

}  // namespace
}  // namespace quillon::testing
