// Recovery generations against the fake helper: announcing a generation, its registration, the
// new capture, the commit after the stream's epoch and the viewer's confirmation; a reconnection
// while a generation waits; a generation without a window; a helper that never registers.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/session/controller/ServingFixture.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

class ControllerRecoveryTest : public ServingFixture {
protected:
    // Waits for announcement number `count` and gives it.
    json announcement(std::size_t count) {
        EXPECT_TRUE(waitFor([&] { return helperLines("recovery_state").size() >= count; }))
            << "generation announcement " << count << " did not come";
        const auto all = helperLines("recovery_state");
        return all.size() >= count ? all[count - 1] : json::object();
    }

    static json registration(const json& state) {
        return {{"type", "recovery_state_registered"},
                {"epoch", state["epoch"]},
                {"surfaceId", state["surfaceId"]},
                {"videoSourceSsrc", state["videoSourceSsrc"]}};
    }

    void registerGeneration(const json& state) { event(registration(state)); }

    // Brings the editor's generation to the resumed phase; gives its announcement.
    json resumeEditor() {
        selectEditor(1);
        event({{"type", "status"}, {"state", "recovery_enabled"}});
        const auto state = announcement(1);
        registerGeneration(state);
        EXPECT_TRUE(waitFor([&] { return probe->recoveryPhase().kind() == HostRecoveryPhase::Kind::awaitingVideo; }));
        event({{"type", "recovery_video_epoch"}, {"epoch", 1}, {"surfaceId", state["surfaceId"]},
               {"sourceSsrc", state["videoSourceSsrc"]}, {"rtpTimestamp", 5}});
        command({{"type", "resume_input"}, {"id", 2}, {"surfaceId", state["surfaceId"]}});
        EXPECT_TRUE(waitFor([&] { return acked(2); }));
        return state;
    }

    // The viewer switches to the editor again (command 3) and, while the switch waits for the
    // helper's registration, the helper writes `count` copies of the viewer's `message` and
    // then the registration. Gives the most commands seen waiting meanwhile.
    std::size_t switchUnderFlood(const json& message, std::size_t count) {
        const auto line = json{{"type", "control"}, {"message", message}}.dump() + "\n";
        connect([&](FakeTransportScript& script) {
            script.waitSignal("flood").writeRepeated(count, line).writeSignalled("registered");
        });
        resumeEditor();
        command({{"type", "select_window"}, {"windowId", editorID}, {"id", 3}});
        const auto state = announcement(2);
        fake.signal("flood");
        fake.signal("registered", registration(state).dump());
        // Looked for after every handler, so it must cost little: the switch's own phase, not
        // the helper's whole input read again under a flood of lines.
        const auto generation = state["epoch"].get<std::int64_t>();
        const auto switched = [&] {
            const auto& phase = probe->recoveryPhase();
            return phase.kind() == HostRecoveryPhase::Kind::awaitingVideo && phase.epoch() &&
                   phase.epoch()->epoch == generation;
        };
        std::size_t mostQueued = 0;
        EXPECT_TRUE(waitFor([&] {
            mostQueued = std::max(mostQueued, probe->queuedCommands());
            return switched();
        })) << "the switch did not end with its registration";
        EXPECT_TRUE(waitFor([&] { return acked(3); })) << "the switch was not acknowledged";
        EXPECT_FALSE(probe->sessionEndInvalid());
        EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::awaitingVideo);
        return mostQueued;
    }
};

TEST_F(ControllerRecoveryTest, AGenerationIsAnnouncedRegisteredCommittedAndResumed) {
    connect();
    selectEditor(1);
    const auto legacy = captures.made.at(0);
    event({{"type", "status"}, {"state", "recovery_enabled"}});

    const auto state = announcement(1);
    EXPECT_EQ(state["epoch"], 1);
    ASSERT_EQ(captures.made.size(), 2u);
    const auto fresh = captures.made[1];
    EXPECT_EQ(legacy->stops, 1);
    EXPECT_EQ(state["videoSourceSsrc"], fresh->ssrc());
    EXPECT_NE(fresh->ssrc(), legacy->ssrc());
    EXPECT_EQ(state["surfaceId"], probe->surfaceID());
    EXPECT_EQ(fresh->starts, 0) << "the capture starts only after the registration";

    registerGeneration(state);
    ASSERT_TRUE(waitFor([&] { return probe->recoveryPhase().kind() == HostRecoveryPhase::Kind::awaitingVideo; }));
    EXPECT_EQ(fresh->starts, 1);
    EXPECT_TRUE(helperLines("recovery_commit").empty()) << "no commit before the stream's epoch";

    event({{"type", "recovery_video_epoch"},
           {"epoch", state["epoch"]},
           {"surfaceId", state["surfaceId"]},
           {"sourceSsrc", fresh->ssrc()},
           {"rtpTimestamp", 1234}});
    ASSERT_TRUE(waitFor([&] { return helperLines("recovery_commit").size() == 1; })) << "no commit after the epoch";
    const auto commit = helperLines("recovery_commit").front();
    EXPECT_EQ(commit["videoTimestamp"], 1234);
    EXPECT_EQ(commit["epoch"], 1);
    EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::committed);

    command({{"type", "resume_input"}, {"id", 9}, {"surfaceId", state["surfaceId"]}});
    ASSERT_TRUE(waitFor([&] { return acked(9); }));
    EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::resumed);
    EXPECT_EQ(probe->committedWindowID(), editorID);
    EXPECT_EQ(captures.running(), 1u);
}

// "reconnecting" while a generation waits for its registration ends that wait; the next
// generation, one higher, is prepared once the viewer is back, and the old one sends nothing.
TEST_F(ControllerRecoveryTest, AReconnectionDuringTheRegistrationStartsTheNextGeneration) {
    connect();
    selectEditor(1);
    event({{"type", "status"}, {"state", "recovery_enabled"}});
    const auto first = announcement(1);
    event({{"type", "status"}, {"state", "reconnecting"}});
    EXPECT_FALSE(controller->connected().get());
    EXPECT_FALSE(probe->hasRegistrationWaiter());
    ASSERT_TRUE(waitFor([&] { return probe->recoveryPhase().kind() == HostRecoveryPhase::Kind::waitingForConnected; }));
    registerGeneration(first);  // too late: nothing waits for it
    settle(10ms);
    EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::waitingForConnected);

    event({{"type", "status"}, {"state", "connected"}});
    const auto second = announcement(2);
    EXPECT_EQ(second["epoch"], 2);
    EXPECT_GT(second["surfaceId"].get<std::int64_t>(), first["surfaceId"].get<std::int64_t>());
    registerGeneration(second);
    ASSERT_TRUE(waitFor([&] { return probe->recoveryPhase().kind() == HostRecoveryPhase::Kind::awaitingVideo; }));
    EXPECT_EQ(helperLines("recovery_state").size(), 2u);
    EXPECT_EQ(captures.running(), 1u);
    EXPECT_FALSE(probe->sessionEndInvalid());
}

// With no window ever selected a generation carries no video: committed right after the
// registration, without a timestamp.
TEST_F(ControllerRecoveryTest, AGenerationWithoutAWindowCommitsAtItsRegistration) {
    connect();
    event({{"type", "status"}, {"state", "recovery_enabled"}});
    const auto state = announcement(1);
    EXPECT_EQ(state["videoSourceSsrc"], 0);
    registerGeneration(state);
    ASSERT_TRUE(waitFor([&] { return helperLines("recovery_commit").size() == 1; }));
    const auto commit = helperLines("recovery_commit").front();
    EXPECT_FALSE(commit.contains("videoTimestamp"));
    EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::committed);
    EXPECT_TRUE(captures.made.empty());
    EXPECT_FALSE(probe->committedWindowID());
}

// A helper that never registers the generation: past the bound the generation fails, the
// session ends and the host listens again.
TEST_F(ControllerRecoveryTest, AGenerationThatIsNeverRegisteredEndsTheSessionAndListensAgain) {
    recoveryEventWait = 50ms;
    connect();
    selectEditor(1);
    event({{"type", "status"}, {"state", "recovery_enabled"}});
    (void)announcement(1);
    ASSERT_TRUE(waitFor([&] { return probe->sessionEndInvalid() && !rearm.requested.empty(); }))
        << "the unregistered generation did not end the session";
    EXPECT_EQ(controller->status().get(),
              HostFailure("TRANSPORT_RESPONSE_INVALID", "回復世代の登録が時間内に届きませんでした。").message());
    EXPECT_EQ(captures.running(), 0u);
    EXPECT_FALSE(probe->hasRegistrationWaiter());
}

// Registered, but the new stream's epoch never comes: input would stay closed for ever, so the
// session ends past the same bound and the host listens again.
TEST_F(ControllerRecoveryTest, AGenerationWhoseVideoEpochNeverComesEndsTheSession) {
    recoveryEventWait = 50ms;
    connect();
    selectEditor(1);
    event({{"type", "status"}, {"state", "recovery_enabled"}});
    // The registration is handed over in the turn in which the controller starts waiting for
    // it, so it is in ahead of that wait's clock however slowly the helper's copy of the
    // announcement travels: the only bound this test lets pass is the video epoch's.
    ASSERT_TRUE(waitFor([&] { return probe->hasRegistrationWaiter(); })) << "no generation waits for its registration";
    ASSERT_TRUE(probe->recoveryPhase().epoch());
    const auto announced = probe->recoveryPhase().epoch()->stateMessage();
    registerGeneration(announced);
    EXPECT_EQ(announcement(1), announced);
    ASSERT_TRUE(waitFor([&] { return probe->sessionEndInvalid() && !rearm.requested.empty(); }))
        << "the generation without a video epoch did not end the session";
    EXPECT_EQ(controller->status().get(),
              HostFailure("TRANSPORT_RESPONSE_INVALID", "回復映像の時刻が時間内に届きませんでした。").message());
    EXPECT_TRUE(helperLines("recovery_commit").empty());
    EXPECT_EQ(captures.running(), 0u);
}

// A switch of window in the resumed phase is a new generation for the chosen window; a capture
// failure then takes the viewer to a generation without a window and reports the failure.
TEST_F(ControllerRecoveryTest, TheResumedPhaseSwitchesWindowsAndSurvivesACaptureFailure) {
    connect();
    auto state = resumeEditor();
    ASSERT_TRUE(acked(2));

    command({{"type", "select_window"}, {"windowId", editorID}, {"id", 3}});
    state = announcement(2);
    EXPECT_EQ(state["epoch"], 2);
    registerGeneration(state);
    ASSERT_TRUE(waitFor([&] { return acked(3); }));
    ASSERT_EQ(captures.made.size(), 3u);
    EXPECT_EQ(state["videoSourceSsrc"], captures.made[2]->ssrc());
    EXPECT_EQ(captures.running(), 1u);
    event({{"type", "recovery_video_epoch"}, {"epoch", 2}, {"surfaceId", state["surfaceId"]},
           {"sourceSsrc", state["videoSourceSsrc"]}, {"rtpTimestamp", 6}});
    command({{"type", "resume_input"}, {"id", 4}, {"surfaceId", state["surfaceId"]}});
    ASSERT_TRUE(waitFor([&] { return acked(4); }));

    const auto before = messages().size();
    captures.made[2]->fail(HostFailure("CAPTURE_FAILED", "窓の取得が止まりました。"));
    state = announcement(3);
    EXPECT_EQ(state["videoSourceSsrc"], 0);
    registerGeneration(state);
    ASSERT_TRUE(waitFor([&] { return !plainErrors(before).empty(); }));
    EXPECT_EQ(plainErrors(before).front()["code"], "CAPTURE_FAILED");
    EXPECT_EQ(helperLines("recovery_commit").size(), 3u);
    EXPECT_EQ(captures.running(), 0u);
    EXPECT_TRUE(controller->connected().get());
}

// Pointer moves queued behind a switch of window never keep the helper's registration of the
// new generation unread: however many come, they wait as one, the latest.
TEST_F(ControllerRecoveryTest, MovesQueuedBehindASwitchDoNotHoldBackItsRegistration) {
    const json move{{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}, {"surfaceId", 1}, {"id", 7}};
    EXPECT_EQ(switchUnderFlood(move, 1100), 1u);
}

// Other commands are not merged: past the queue's bound they are turned away, and the
// registration behind them is read all the same. Every one is answered: those turned away at
// once, those that waited in turn.
TEST_F(ControllerRecoveryTest, AFullCommandQueueDoesNotHoldBackTheRegistration) {
    const auto bound = MacHostControllerProbe::maxQueuedCommands();
    constexpr std::size_t kTurnedAway = 100;
    EXPECT_EQ(switchUnderFlood({{"type", "ping"}, {"id", 8}}, bound + kTurnedAway), bound);
    ASSERT_TRUE(waitFor([&] { return probe->queuedCommands() == 0; }));
    const auto count = [this](const std::string& text) {
        const auto all = fake.stdinLines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    };
    std::size_t answered = 0;
    EXPECT_TRUE(waitFor([&] {
        answered = count(R"("id":8,)");
        return answered >= bound + kTurnedAway;
    })) << answered << " of the commands were answered";
    EXPECT_EQ(answered, bound + kTurnedAway);
    EXPECT_EQ(count("待っている操作が多すぎるため"), kTurnedAway);
}

}  // namespace
}  // namespace quillon::testing
