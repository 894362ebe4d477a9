// The end of a listen: how each way the helper can exit decides about listening again, the
// back-off between attempts, the fences of the exit clean-up, and media that would not stop.

#include <csignal>

#include "host/core/HostL10n.h"
#include "host/media/ProcessAudio.h"
#include "host/media/WindowCapture.h"
#include "host/session/controller/ControllerFixture.h"
#include "runtime/Log.h"
#include "support/media/FakeH264Compression.h"
#include "support/media/FakeWindowStream.h"

namespace quillon::testing {
namespace {

using Reason = HostSessionEnd::Reason;

// What the helper's events left before it exited, and how it exited.
struct ExitRow {
    // Becomes the test name's suffix through the instantiation's name generator, so each row needs
    // a distinct identifier-safe label.
    const char* label;
    // The session end recorded before the exit; empty for rows that model only a lost signalling
    // connection, or nothing at all.
    std::optional<Reason> ending;
    // When true, the follow-up is fed the status and error lines that match the ending; false
    // leaves it without them.
    bool followupComplete = true;
    // Stored into sessionEndInvalid, marking the recorded end as a rejected event.
    bool invalid = false;
    // The code of a lost signalling connection; it is also the %@ argument of the broker and peer
    // messages.
    std::optional<std::string> lostSignal;
    bool registered = false;
    bool sawViewer = false;
    // False puts the login state to notAdmitted before the exit.
    bool admitted = true;
    // The status the fake helper exits with when it is signalled; the default 1 matters to several
    // rows that never set it.
    std::int32_t status = 1;
    // Seeds the room reclaim count before the exit; reclaimsAfter is compared with it afterwards.
    std::int64_t reclaimsBefore = 0;
    // Expected.
    std::optional<std::uint64_t> relistenDelay;  // none: listening is given up
    const char* message = nullptr;               // the status key shown; null: unchanged
    std::int64_t reclaimsAfter = 0;
};

// Runs DecidesWhetherToListenAgain once for each row that exitMatrix returns.
class ControllerExitMatrixTest : public ControllerFixture, public ::testing::WithParamInterface<ExitRow> {};

// Builds the expected status text, choosing the arguments from the key's placeholders. kGiveUp is
// the only key containing "%d）。「", so it gets just the exit status. kBrokerLater and kPeerLater
// contain "%d秒", so they get the signal code and then the delay. kBrokerNow gets only the signal
// code. For example, "lost_signal_relistens_after_the_backoff" formats kBrokerLater with
// {"SIGNAL_DISCONNECTED", "2"}. It is called only for rows with a message, and each such row that
// is not a give-up sets lostSignal, and relistenDelay where the key needs it.
std::string expectedExitStatus(const ExitRow& row) {
    const std::string key = row.message;
    if (key.find("%d）。「") != std::string::npos) return HostL10n::format(key, {std::to_string(row.status)});
    if (key.find("%d秒") != std::string::npos) {
        return HostL10n::format(key, {*row.lostSignal, std::to_string(*row.relistenDelay)});
    }
    return HostL10n::format(key, {*row.lostSignal});
}

TEST_P(ControllerExitMatrixTest, DecidesWhetherToListenAgain) {
    const auto& row = GetParam();
    // Keeps the re-arm from going past its sleep; this test never releases it, so no second helper
    // starts and only the requested delay is observed.
    rearm.hold = true;
    // Run 1 exits with the row's status only when exitRun signals it, so every probe field below
    // is set while the helper still runs.
    fake.setScript(1, exitOnSignal(1, row.status));
    makeReady();
    listenRun(1);

    // Only rows with an ending get a session end and a follow-up; lost-signal rows and the bare
    // rows leave both empty.
    if (row.ending) {
        const HostSessionEnd ending(*row.ending, false);
        probe->sessionEnd() = ending;
        HostEndFollowup followup(ending);
        if (row.followupComplete) {
            // The pairs differ by reason: sessionReplaced gets a status only, peerLeft an error
            // only, rtcpClosed gets "disconnected" plus RTCP_READ_FAILED, and every other reason
            // gets "disconnected" plus PEER_DISCONNECTED.
            switch (*row.ending) {
                case Reason::sessionReplaced: followup.receiveStatus("session_replaced"); break;
                case Reason::peerLeft: followup.receiveError("PEER_LEFT"); break;
                case Reason::rtcpClosed:
                    followup.receiveStatus("disconnected");
                    followup.receiveError("RTCP_READ_FAILED");
                    break;
                default:
                    followup.receiveStatus("disconnected");
                    followup.receiveError("PEER_DISCONNECTED");
                    break;
            }
        }
        probe->endFollowup() = followup;
    }
    probe->sessionEndInvalid() = row.invalid;
    probe->signalLoss() = row.lostSignal;
    probe->childRegistered() = row.registered;
    probe->childSawViewer() = row.sawViewer;
    probe->roomReclaims() = row.reclaimsBefore;
    if (!row.admitted) probe->setLoginState(HostLoginState::notAdmitted);
    // Snapshot for rows whose message is null, which expect the shown status to stay exactly as it
    // was.
    const auto before = controller->status().get();

    exitRun(1);

    // Whatever the row, the exit clears the transport and each record of the ended listen, and
    // turns listening off.
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_FALSE(probe->sessionEnd());
    EXPECT_FALSE(probe->endFollowup());
    EXPECT_FALSE(probe->signalLoss());
    EXPECT_FALSE(controller->listening().get());
    // The wish to listen and a pending re-arm task exist exactly when the row expects a relisten.
    EXPECT_EQ(probe->wantsListening(), row.relistenDelay.has_value());
    EXPECT_EQ(probe->rearmTask().valid(), row.relistenDelay.has_value());
    if (row.relistenDelay) {
        // The re-arm asks for its sleep asynchronously, so the test waits for the request; an
        // immediate relisten still shows up as a request of 0s.
        ASSERT_TRUE(waitFor([&] { return rearm.requested.size() == 1; }));
        EXPECT_EQ(rearm.requested[0], std::chrono::seconds(*row.relistenDelay));
    } else {
        // Lets pending work run, so that a late re-arm request would be caught by the next check.
        settle();
        EXPECT_TRUE(rearm.requested.empty());
    }
    // Null message means the status must equal the snapshot taken before the exit.
    EXPECT_EQ(controller->status().get(), row.message ? expectedExitStatus(row) : before);
    EXPECT_EQ(probe->roomReclaims(), row.reclaimsAfter);
    // Only a non-zero delay counts as a back-off attempt. Delay 2 gives attempt 1, while delay 0
    // and a give-up both leave 0.
    EXPECT_EQ(probe->rearmBackoff().attempt(), row.relistenDelay && *row.relistenDelay > 0 ? 1 : 0);
}

// kGiveUp carries one %d for the exit status. kBrokerLater and kPeerLater carry %@ for the signal
// code and %d for the delay, and kBrokerNow carries only %@.
constexpr const char* kGiveUp = "通信部品が終了しました（%d）。「このMacを接続」から受付を再開してください。";
constexpr const char* kBrokerLater = "接続仲介との通信が切れました（%@）。%d秒後に受付を再開します。";
constexpr const char* kBrokerNow = "接続仲介との通信が切れました（%@）。受付を再開します。";
constexpr const char* kPeerLater = "相手との接続が切れました（%@）。%d秒後に受付を再開します。";

// Every other field keeps its default: no ending or lost signal, a complete follow-up, valid and
// admitted, exit status 1, and the expectations "no relisten, status unchanged, zero reclaims".
ExitRow exitRow(const char* label) {
    ExitRow row;
    row.label = label;
    return row;
}

std::vector<ExitRow> exitMatrix() {
    std::vector<ExitRow> rows;
    // Starts each row from exitRow's defaults and applies only the row's own changes before
    // storing it.
    auto add = [&](const char* label, auto&& change) {
        ExitRow row = exitRow(label);
        change(row);
        rows.push_back(row);
    };
    // Orderly ends of a session.
    add("disconnected_exit_1_relistens", [](ExitRow& r) {
        r.ending = Reason::peerDisconnected;
        r.relistenDelay = 2;
    });
    add("disconnected_exit_0_gives_up", [](ExitRow& r) {
        r.ending = Reason::peerDisconnected;
        r.status = 0;
        r.message = kGiveUp;
    });
    // For a replaced session the statuses swap: exit 0 relistens and exit 1 gives up.
    add("replaced_exit_0_relistens", [](ExitRow& r) {
        r.ending = Reason::sessionReplaced;
        r.status = 0;
        r.relistenDelay = 2;
    });
    add("replaced_exit_1_gives_up", [](ExitRow& r) {
        r.ending = Reason::sessionReplaced;
        r.message = kGiveUp;
    });
    // Once a viewer was seen, the relisten delay is 0, so the back-off attempt stays at 0.
    add("peer_left_after_a_viewer_relistens_at_once", [](ExitRow& r) {
        r.ending = Reason::peerLeft;
        r.sawViewer = true;
        r.relistenDelay = 0;
    });
    add("rtcp_closed_relistens", [](ExitRow& r) {
        r.ending = Reason::rtcpClosed;
        r.relistenDelay = 2;
    });
    // The same exit 1 that relistens after a complete disconnect gives up when the follow-up lacks
    // its lines.
    add("incomplete_followup_gives_up", [](ExitRow& r) {
        r.ending = Reason::controlClosed;
        r.followupComplete = false;
        r.message = kGiveUp;
    });
    add("rejected_event_gives_up", [](ExitRow& r) {
        r.ending = Reason::peerClosed;
        r.invalid = true;
        r.message = kGiveUp;
    });
    // Giving up while not admitted shows nothing: message stays null, so the status must not
    // change.
    add("not_admitted_gives_up_silently", [](ExitRow& r) {
        r.ending = Reason::peerFailed;
        r.status = 0;
        r.admitted = false;
    });
    // A lost signalling connection before any session ended.
    add("lost_signal_relistens_after_the_backoff", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_DISCONNECTED";
        r.relistenDelay = 2;
        r.message = kBrokerLater;
    });
    // A seen viewer turns the delay to 0 and selects kBrokerNow, whose text has no delay.
    add("lost_signal_after_a_viewer_relistens_at_once", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_DISCONNECTED";
        r.sawViewer = true;
        r.relistenDelay = 0;
        r.message = kBrokerNow;
    });
    // This code selects the peer message, not the broker message, with the same 2s delay.
    add("peer_loss_uses_the_peer_message", [](ExitRow& r) {
        r.lostSignal = "RECOVERY_BACKEND_FAILED";
        r.relistenDelay = 2;
        r.message = kPeerLater;
    });
    add("lost_signal_exit_0_gives_up", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_DISCONNECTED";
        r.status = 0;
        r.message = kGiveUp;
    });
    add("lost_signal_exit_0_not_admitted_shows_nothing", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_DISCONNECTED";
        r.status = 0;
        r.admitted = false;
    });
    add("lost_signal_with_a_rejected_event_gives_up", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_DISCONNECTED";
        r.invalid = true;
        r.message = kGiveUp;
    });
    // A registered helper losing its connect takes the reclaim count from 1 to 4.
    add("registered_helper_reclaims_its_room_four_times", [](ExitRow& r) {
        r.lostSignal = "SIGNAL_CONNECT_FAILED";
        r.registered = true;
        r.reclaimsBefore = 1;
        r.relistenDelay = 2;
        r.message = kBrokerLater;
        r.reclaimsAfter = 4;
    });
    // ROOM_BUSY leaves the count at 3; TIME_OFF in the next row resets it from 3 to 0.
    add("room_busy_keeps_its_count", [](ExitRow& r) {
        r.lostSignal = "ROOM_BUSY";
        r.reclaimsBefore = 3;
        r.relistenDelay = 2;
        r.message = kBrokerLater;
        r.reclaimsAfter = 3;
    });
    add("time_off_reclaims_nothing", [](ExitRow& r) {
        r.lostSignal = "TIME_OFF";
        r.reclaimsBefore = 3;
        r.relistenDelay = 2;
        r.message = kBrokerLater;
        r.reclaimsAfter = 0;
    });
    // Anything else.
    add("other_status_gives_up", [](ExitRow& r) {
        r.status = 9;
        r.message = kGiveUp;
    });
    // Exit 1 with no end and no lost signal gives up, unlike exit 1 after a complete peer
    // disconnect.
    add("exit_without_any_record_gives_up", [](ExitRow& r) { r.message = kGiveUp; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Exits, ControllerExitMatrixTest, ::testing::ValuesIn(exitMatrix()),
                         [](const auto& info) { return std::string(info.param.label); });

class ControllerExitTest : public ControllerFixture {
protected:
    // Starts helper run `run` (which exits on its signal with 1) and records a lost
    // signalling connection for it.
    void listenLosingSignal(int run) {
        fake.setScript(run, exitOnSignal(run, 1));
        listenRun(run);
        // Set after listenRun, so the loss is attributed to this run when its exit is handled.
        probe->signalLoss() = "SIGNAL_DISCONNECTED";
    }
};

TEST_F(ControllerExitTest, RepeatedLossesBackOffTwoFourEightSixteenThenThirty) {
    // Each helper loses its signalling connection; the seventh just runs.
    for (int run = 1; run <= 6; ++run) fake.setScript(run, exitOnSignal(run, 1));
    makeReady();
    // Only the first helper is started here; with no hold on the re-arm, each exit's re-arm starts
    // the next helper by itself.
    controller->listen();
    for (int run = 1; run <= 6; ++run) {
        ASSERT_TRUE(waitFor([&] { return controller->hasTransport(); })) << "no listen before loss " << run;
        // Waits until the controller has written to this run's input, so the loss and the exit
        // land on a fully started helper.
        ASSERT_TRUE(FakeTransport::waitUntil([&] { return !fake.stdinLines(run).empty(); }));
        probe->signalLoss() = "SIGNAL_DISCONNECTED";
        exitRun(run);
    }
    ASSERT_TRUE(waitFor([&] { return controller->hasTransport(); }));
    EXPECT_TRUE(FakeTransport::waitUntil([&] { return fake.runCount() == 7; }));
    // The delay doubles from 2s and is capped at 30s, so six losses request 2, 4, 8, 16, 30 and 30
    // seconds.
    EXPECT_EQ(rearm.requested, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(probe->rearmBackoff().attempt(), 4);
    EXPECT_TRUE(stopController());
    EXPECT_EQ(probe->rearmBackoff().attempt(), 0) << "a stop starts the back-off again";
}

// A viewer's session ends as the helper reports it, line by line, and the helper exits as an
// orderly end requires: the host listens again at once (a viewer had connected), with nothing
// shown over the helper's own report, and the new helper is heard. In the second row a line the
// host wrote while the viewer was there reaches the helper only after it has left: the link's
// report of that failed write, which keeps no order with the helper's lines, must not turn the
// orderly end into a fault.
class ControllerOrderlyEndTest : public ControllerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ControllerOrderlyEndTest, AnOrderlyEndReportedByTheHelperListensAgain) {
    using nlohmann::json;
    auto status = [](const char* state) { return json{{"type", "status"}, {"state", state}}; };
    // The three lines after session_ended ("disconnected" and the PEER_DISCONNECTED error) are
    // what complete the follow-up for a peer_disconnected end.
    auto script = FakeTransportScript()
                      .writeEvent(status("registered"))
                      .writeEvent(status("connecting"))
                      .writeEvent(status("connected"))
                      .writeEvent({{"type", "session_ended"}, {"reason", "peer_disconnected"}, {"connected", true}})
                      .writeEvent(status("disconnected"))
                      .writeEvent({{"type", "error"}, {"code", "PEER_DISCONNECTED"}, {"message", "gone"}});
    const bool writeFailsAfterTheEnd = GetParam();
    if (writeFailsAfterTheEnd) {
        // As the link reports it (the event is the same whoever writes it).
        // The helper's exit reaches the controller after every line, this one included.
        script.writeEvent(
            {{"type", "error"}, {"code", "TRANSPORT_WRITE_FAILED"}, {"message", "通信部品へ送れませんでした。"}});
    }
    // The helper then waits for the "exit-1" signal and exits with 1, so the exit comes only when
    // exitRun sends it.
    fake.setScript(1, script.waitSignal("exit-1").exit(1));
    // Run 2 only registers, which is enough for the controller to report that it is listening
    // again.
    fake.setScript(2, FakeTransportScript().writeEvent(status("registered")));
    // Holds the relisten so the state between the exit and run 2 can be checked.
    rearm.hold = true;
    makeReady();
    std::vector<std::string> shown;
    // Records every status shown; the subscription lasts as long as `watching`.
    auto watching = controller->status().observe([&](const std::string& text) { shown.push_back(text); });
    listenRun(1);
    ASSERT_TRUE(waitFor([&] { return probe->endFollowup() && probe->endFollowup()->complete(); }))
        << controller->status().get();
    // The helper's own error report, with its code appended to the message, is what the status
    // must show.
    const auto reported = HostL10n::error("PEER_DISCONNECTED", "gone（PEER_DISCONNECTED）", HostL10n::japanese(),
                                          runtime::Bundle::main());
    ASSERT_EQ(controller->status().get(), reported);
    // The disconnect text must be the last status shown before that error report.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], lookup("直接接続が切れました"));
    EXPECT_FALSE(controller->connected().get());
    EXPECT_FALSE(controller->listening().get());

    exitRun(1);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_TRUE(probe->wantsListening());
    ASSERT_TRUE(probe->rearmTask().valid()) << controller->status().get();
    // A single request for 0s: the relisten is immediate and adds no back-off attempt.
    EXPECT_EQ(rearm.requested, std::vector<std::chrono::nanoseconds>{0s});
    EXPECT_EQ(probe->rearmBackoff().attempt(), 0);
    EXPECT_EQ(controller->status().get(), reported) << "an orderly end shows nothing of its own";

    // Lets the held re-arm start run 2.
    rearm.release.resume();
    ASSERT_TRUE(waitFor([&] { return controller->hasTransport() && controller->listening().get(); }))
        << controller->status().get();
    EXPECT_EQ(fake.runCount(), 2);
    EXPECT_EQ(controller->status().get(), lookup("スマートフォン・タブレットの接続を待っています"));
    EXPECT_TRUE(fake.failures(1).empty()) << fake.failures(1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ControllerOrderlyEndTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AWriteFailsAfterTheEnd" : "Plain"; });

TEST_F(ControllerExitTest, ARelistenOwedWhileACaptureStartsWaitsUntilItHasSettled) {
    makeReady();
    listenLosingSignal(1);
    // Marks a capture start as running; the owed listen is then deferred through
    // restartWhenSettled instead of starting a helper.
    probe->transitioning() = true;
    exitRun(1);
    ASSERT_TRUE(waitFor([&] { return probe->restartWhenSettled(); }));
    EXPECT_FALSE(controller->hasTransport()) << "nothing listens while the start runs";
    // An explicit listen during the start is refused with OPERATION_CANCELLED.
    EXPECT_EQ(failureOf([&] { controller->listen(); }).code(), "OPERATION_CANCELLED");
    probe->transitioning() = false;
    // Performs the owed listen at once: the transport exists right after this call, with no wait,
    // and the debt is cleared.
    probe->resumeAfterReleaseIfNeeded();
    EXPECT_TRUE(controller->hasTransport());
    EXPECT_FALSE(probe->restartWhenSettled());
}

TEST_F(ControllerExitTest, AFailingRelistenGivesListeningUpAndSaysWhy) {
    makeReady();
    listenLosingSignal(1);
    rearm.hold = true;
    exitRun(1);
    ASSERT_TRUE(probe->rearmTask().valid());
    // Removing the header makes the held relisten fail when it is released.
    login->header.reset();  // the next listen cannot sign its header
    rearm.release.resume();
    // The failed relisten clears its task, gives up the wish to listen, and shows the keychain
    // failure as the status.
    ASSERT_TRUE(waitFor([&] { return !probe->rearmTask().valid(); }));
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_EQ(controller->status().get(),
              HostFailure("KEYCHAIN_READ_FAILED", "Macホストの接続鍵を利用できません。").message());
}

// A re-arm still sleeping when the controller ends, after a stop (true) or without one, ends
// with it: its wait is over, and nothing of it is left to listen again later.
class ControllerRearmEndTest : public ControllerExitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ControllerRearmEndTest, ARearmStillSleepingEndsWithTheController) {
    makeReady();
    listenLosingSignal(1);
    rearm.hold = true;
    exitRun(1);
    // A copy of the task handle, kept so its completion can still be checked after the controller
    // is gone.
    const auto sleeping = probe->rearmTask();
    ASSERT_TRUE(sleeping.valid());
    // Ensures the re-arm is already sleeping before the controller ends.
    ASSERT_TRUE(waitFor([&] { return rearm.requested.size() == 1; })) << "the re-arm did not begin its sleep";
    if (GetParam()) {
        EXPECT_TRUE(stopController());
    }
    // Drops the probe and then the controller; the copied handle is all that remains of the
    // re-arm.
    probe.reset();
    controller.reset();
    EXPECT_TRUE(waitFor([&] { return sleeping.isDone(); })) << "the re-arm outlived the controller";
    // The ended re-arm never started a second helper.
    EXPECT_EQ(fake.runCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ControllerRearmEndTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAStop" : "WithoutAStop"; });

TEST_F(ControllerExitTest, AnExitOfAnotherHelperChangesNothing) {
    makeReady();
    auto current = listenRun(1);
    // A session never given to the controller; its exit must be ignored in favour of the current
    // helper.
    auto other = TransportSession::create(ctx.get_executor(), blocking, launcher, FakeTransport::executable());
    // Snapshots the counters that a real exit raises; each must be unchanged afterwards.
    const auto gate = controller->gate();
    const auto input = controller->inputRevision();
    const auto refresh = controller->catalog().refreshRevision();
    probe->exited(1, other);
    EXPECT_EQ(controller->gate().generation, gate.generation);
    EXPECT_EQ(controller->gate().peerGeneration, gate.peerGeneration);
    EXPECT_EQ(controller->inputRevision(), input);
    EXPECT_EQ(controller->catalog().refreshRevision(), refresh);
    EXPECT_EQ(probe->transport(), current);
    // No exit clean-up was started for the foreign helper.
    EXPECT_FALSE(probe->exitCleanupTask().valid());
}

// A recovery still running past its bound may yet start media of the listen that ended: the
// release is not confirmed, so listening is given up instead of scheduled, and the user is told.
TEST_F(ControllerExitTest, ARecoveryStillRunningPastItsBoundGivesListeningUp) {
    // Shortens both bounds to 50ms so the unsettled recovery is detected quickly.
    cancelledTaskWait = 50ms;
    releaseWait = 50ms;
    makeReady();
    listenLosingSignal(1);
    runtime::OneShot<void> release;
    // A task that ignores cancellation and ends only when `release` is resumed, so it outlives
    // every bound.
    const auto recovery = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(release));
    probe->recoveryTask() = recovery;
    // Captures the log before the exit, so the clean-up's warning can be counted.
    runtime::log::CapturedLog log;
    exitRun(1);
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_FALSE(probe->rearmTask().valid());
    EXPECT_EQ(controller->status().get(),
              HostL10n::error("CAPTURE_STOP_FAILED", "接続終了後の解放に失敗しました: 回復処理の終了を確認できませんでした。",
                              HostL10n::japanese(), runtime::Bundle::main()));
    const auto lines = log.lines("Transport");
    // Exactly one "not ended cleanly" line is logged under Transport.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("not ended cleanly") != std::string::npos; }),
              1);
    // Ends the recovery and awaits it, so no task outlives the test.
    release.resume();
    await(recovery.value());
}

// The same recovery, still running when the session ended before the helper's exit: the end's
// clean-up finds it unsettled, and the exit that follows gives listening up with the same word.
TEST_F(ControllerExitTest, ARecoveryStillRunningPastItsBoundAtTheSessionsEndGivesListeningUp) {
    cancelledTaskWait = 50ms;
    releaseWait = 50ms;
    makeReady();
    fake.setScript(1, exitOnSignal(1, 1));
    const auto child = listenRun(1);
    // Marks the host and the child as connected, so the session_ended event ends a live session
    // and starts the end clean-up.
    probe->setConnected(true);
    probe->childConnected() = true;
    runtime::OneShot<void> release;
    const auto recovery = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(release));
    probe->recoveryTask() = recovery;
    probe->receive({{"type", "session_ended"}, {"reason", "peer_left"}, {"connected", true}}, child);
    // Waits until the end's clean-up has finished, having found the recovery still running.
    ASSERT_TRUE(waitFor([&] { return probe->endCleanupTask().valid() && probe->endCleanupTask().isDone(); }));
    const auto unsettled =
        HostL10n::error("CAPTURE_STOP_FAILED", "接続終了後の解放に失敗しました: 回復処理の終了を確認できませんでした。",
                        HostL10n::japanese(), runtime::Bundle::main());
    EXPECT_EQ(controller->status().get(), unsettled);
    exitRun(1);
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_FALSE(probe->rearmTask().valid());
    // The exit adds nothing of its own; the message from the end clean-up stays.
    EXPECT_EQ(controller->status().get(), unsettled);
    release.resume();
    await(recovery.value());
}

TEST_F(ControllerExitTest, AStopThatBeginsWhileTheExitCleanupWaitsOwnsTheState) {
    makeReady();
    listenLosingSignal(1);
    runtime::OneShot<bool> release;
    // A release that stays pending until `release` is resumed with its result, so the exit
    // clean-up waits on it.
    probe->releaseTask() = runtime::Task<bool>::spawn(ctx.get_executor(), heldRelease(release));
    // Clears any earlier handle, so the valid() check below sees the clean-up started by this
    // exit.
    probe->exitCleanupTask() = {};
    // Signals the helper directly rather than through exitRun, so the test can act while the exit
    // clean-up is still waiting.
    fake.signal("exit-1");
    ASSERT_TRUE(waitFor([&] { return probe->exitCleanupTask().valid(); }));
    EXPECT_EQ(controller->gate().generation, 2u) << "the exit made the listen stale";

    // The stop starts while the exit clean-up waits; pollReady runs ready handlers so the stop
    // reaches its own wait before the release finishes.
    auto stopping = runtime::Task<bool>::spawn(ctx.get_executor(), stopInTask(controller));
    testsupport::pollReady(ctx);
    release.resume(true);
    EXPECT_TRUE(await(stopping.value()));
    ASSERT_TRUE(waitFor([&] { return probe->exitCleanupTask().isDone(); }));
    // The stop's outcome wins over the exit's: no relisten was scheduled or requested, and the
    // stop's status is shown.
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_FALSE(probe->rearmTask().valid());
    EXPECT_TRUE(rearm.requested.empty());
    EXPECT_FALSE(controller->hasTransport()) << "the stop cleared the helper that had ended";
    EXPECT_EQ(controller->status().get(), lookup("受付を停止しました"));
}

TEST_F(ControllerExitTest, AnExitMakesEveryPendingStepOfTheListenStale) {
    makeReady();
    listenLosingSignal(1);
    runtime::OneShot<void> waiter;
    // A registration waiter for an epoch; the exit must fail it instead of leaving it pending.
    probe->setRegistrationWaiter(HostRecoveryEpoch{1, 1, 1}, waiter);
    probe->setConnected(true);
    probe->setListening(true);
    const auto gate = controller->gate();
    const auto input = controller->inputRevision();
    const auto refresh = controller->catalog().refreshRevision();
    exitRun(1);
    // An exit raises the generation, peer generation, input revision and catalog refresh revision
    // by exactly one each.
    EXPECT_EQ(controller->gate().generation, gate.generation + 1);
    EXPECT_EQ(controller->gate().peerGeneration, gate.peerGeneration + 1);
    EXPECT_EQ(controller->inputRevision(), input + 1);
    EXPECT_EQ(controller->catalog().refreshRevision(), refresh + 1);
    EXPECT_FALSE(controller->connected().get());
    EXPECT_FALSE(controller->listening().get());
    EXPECT_FALSE(probe->hasRegistrationWaiter());
    // If the waiter resolves normally the test fails; when it is failed, the HostFailure's detail
    // is checked.
    try {
        await(waiter.wait());
        ADD_FAILURE() << "the registration waiter was not failed";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.diagnosticDetail(), "回復世代が変更されました。");
    }
}

// Media that would not stop ---------------------------------------------------------------------

class ControllerReleaseTest : public ControllerFixture {
protected:
    // A started application audio capture over the fake sound server; it fails to stop while
    // the server refuses "stopDevice".
    std::shared_ptr<ProcessAudio> startedAudio() {
        // Audio capture for process 500 with a sample callback that discards samples, run on the
        // fixture's audio thread.
        auto audio = ProcessAudio::create(
            500, audioNative, [](std::span<const float>, std::uint32_t) {}, audioThread.executor());
        audio->start({500});
        return audio;
    }
    void refuseAudioStop() {
        // Every stopDevice call fails with this error until succeedOn("stopDevice") is called.
        audioNative->failOn("stopDevice", ProcessAudioNative::Error(ProcessAudioNative::Error::Kind::failed, 5));
    }
};

struct CleanupCase {
    const char* label;
    // Whether the media hold a started audio capture.
    bool audio;
    // Whether the audio capture's stop is refused.
    bool audioFails;
    // Whether the media hold a capture; captureFails sets whether it refuses to stop.
    bool capture;
    bool captureFails;
    // Expected stranded entries, 0 or 1; strandedCapture and strandedAudio give what a single
    // entry holds.
    std::size_t strandedEntries;
    bool strandedCapture;
    bool strandedAudio;
    std::vector<std::string> prefixes;  // of the failure detail's parts, in order
};

class ControllerCleanupTest : public ControllerReleaseTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(ControllerCleanupTest, StopsAudioBeforeVideoAndKeepsWhatFailedInOneEntry) {
    const auto& c = GetParam();
    // Uses make() rather than makeReady(), since only the clean-up is exercised.
    make();
    MediaResources media;
    std::shared_ptr<RefusingCapture> capture;
    if (c.audio) media.audio = startedAudio();
    if (c.audioFails) refuseAudioStop();
    if (c.capture) {
        capture = std::make_shared<RefusingCapture>();
        capture->refuse = c.captureFails;
        media.capture = capture;
    }
    std::optional<HostFailure> failure;
    try {
        // A failed clean-up throws HostFailure; the test keeps it and checks it below.
        await(probe->cleanup(media));
    } catch (const HostFailure& f) {
        failure = f;
    }
    // What failed to stop is kept in at most one stranded entry; media that stopped are not kept.
    ASSERT_EQ(probe->stranded().size(), c.strandedEntries);
    if (c.strandedEntries == 1) {
        EXPECT_EQ(probe->stranded()[0].capture != nullptr, c.strandedCapture);
        EXPECT_EQ(probe->stranded()[0].audio != nullptr, c.strandedAudio);
    }
    if (c.prefixes.empty()) {
        EXPECT_FALSE(failure);
        return;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "CAPTURE_STOP_FAILED");
    const auto detail = failure->diagnosticDetail();
    // rfind with position 0 checks that the detail starts with the first part's prefix.
    EXPECT_EQ(detail.rfind(c.prefixes[0], 0), 0u) << detail;
    // When both stops fail, the video part follows the audio part after the separator "、".
    if (c.prefixes.size() == 2) {
        EXPECT_NE(detail.find("、" + c.prefixes[1]), std::string::npos) << detail;
    }
    if (c.captureFails) {
        EXPECT_NE(
            detail.find("映像: " + HostFailure("CAPTURE_STOP_FAILED", "窓の取得を停止できませんでした。").message()),
            std::string::npos)
            << detail;
    }
    // Lets stopDevice succeed again, so the audio can still be stopped after the test.
    if (c.audioFails) audioNative->succeedOn("stopDevice");
}

// both_fail lists the audio part before the video part, which checks that audio is stopped before
// video.
INSTANTIATE_TEST_SUITE_P(
    Media, ControllerCleanupTest,
    ::testing::Values(CleanupCase{"both_stop", true, false, true, false, 0, false, false, {}},
                      CleanupCase{"audio_fails", true, true, true, false, 1, false, true, {"音声: "}},
                      CleanupCase{"video_fails", true, false, true, true, 1, true, false, {"映像: "}},
                      CleanupCase{"both_fail", true, true, true, true, 1, true, true, {"音声: ", "映像: "}},
                      CleanupCase{"audio_only_fails", true, true, false, false, 1, false, true, {"音声: "}},
                      CleanupCase{"nothing", false, false, false, false, 0, false, false, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControllerReleaseTest, DetachingLeavesACaptureThatIsStillStartingToItsStart) {
    make();
    auto starting = std::make_shared<RefusingCapture>();
    auto audio = startedAudio();
    // The same capture is both the current capture and the one still starting.
    probe->capture() = starting;
    probe->startingCapture() = starting;
    probe->audio() = audio;
    probe->selected() = WindowCatalog::Entry{"w1", 101, "Editor", "App", 500, {0, 0, 800, 600}, false};
    probe->setSelectedTitle("Editor");
    controller->input().setTarget(HostInput::Target{"w1", 500, "Editor", {0, 0, 800, 600}, 101});
    const auto surface = probe->surfaceID();

    // Detach leaves the starting capture to its start and returns it as null, hands over the
    // audio, clears the selection, title and input target, and advances the surface ID by one.
    const auto media = probe->detachSurface();
    EXPECT_EQ(media.capture, nullptr);
    EXPECT_EQ(media.audio, audio);
    EXPECT_EQ(probe->capture(), nullptr);
    EXPECT_EQ(probe->audio(), nullptr);
    EXPECT_FALSE(probe->selected());
    EXPECT_FALSE(controller->selectedTitle().get());
    EXPECT_EQ(probe->surfaceID(), surface + 1);
    EXPECT_FALSE(controller->input().target());
    EXPECT_FALSE(controller->input().targetWindow());
    // This audio was never given to a clean-up, so the test stops it itself.
    audio->stop();
}

TEST_F(ControllerReleaseTest, StrandedMediaBlockListeningUntilAStopReleasesThem) {
    makeReady();
    fake.setScript(1, exitOnSignal(1, 1));
    listenRun(1);

    // A real window capture over a stream that refuses to stop, and audio that will not stop.
    FakeCompression codec;
    FakeWindowStreamSource streams;
    auto capture = std::make_shared<WindowCapture>(101, DisplayRect{0, 0, 640, 360}, VideoProfile::standard(), 9,
                                                   0xC0FFEE, WindowCapture::Services{&codec, &streams, &datagrams, 1h});
    await(capture->start());
    // Makes the stream's stop fail with this reason until it is reset.
    streams.last().refuseStop = "the stream is stuck";
    probe->capture() = capture;
    probe->audio() = startedAudio();
    refuseAudioStop();
    // With exit 1 this end would otherwise relisten, as in the matrix; here the stranded media
    // stop that.
    probe->sessionEnd() = HostSessionEnd(Reason::peerDisconnected, false);

    exitRun(1);
    ASSERT_EQ(probe->stranded().size(), 1u);
    EXPECT_TRUE(probe->stranded()[0].capture && probe->stranded()[0].audio) << "one entry holds both";
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_FALSE(controller->hasTransport());
    const auto shown = controller->status().get();
    // Accepts either the localized prefix or the bare code, depending on the language in use.
    EXPECT_NE(shown.find(HostL10n::japanese() ? "接続終了後の解放に失敗しました: " : "(CAPTURE_STOP_FAILED)"),
              std::string::npos)
        << shown;

    // Any listen is refused while stranded media remain.
    const auto refused = failureOf([&] { controller->listen(); });
    EXPECT_EQ(refused.code(), "CAPTURE_STOP_FAILED");
    EXPECT_EQ(refused.diagnosticDetail(), "前の取得資源を解放するまで受付を開始できません。");

    // Still stuck: the stop cannot confirm the release and says so.
    EXPECT_FALSE(stopController());
    ASSERT_EQ(probe->stranded().size(), 1u);

    // Once both media can stop, the stop releases the entry and returns true, and listening works
    // again.
    streams.last().refuseStop.reset();
    audioNative->succeedOn("stopDevice");
    EXPECT_TRUE(stopController());
    EXPECT_TRUE(probe->stranded().empty());
    EXPECT_FALSE(capture->started());
    listenRun(2);
    EXPECT_TRUE(controller->hasTransport());
}

}  // namespace
}  // namespace quillon::testing
