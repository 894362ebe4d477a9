// Window selection, capture ownership and the heartbeat's window check, against the fake
// helper (a real process whose media ports receive what the capture sends), a scripted
// desktop and scripted captures.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/input/HostInput.h"
#include "host/session/controller/ServingFixture.h"
#include "platform/net/UdpDatagramNetwork.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

std::string failureMessage(const std::string& code, const std::string& detail) {
    return HostFailure(code, detail).message();
}

runtime::Awaitable<void> selectInTask(MacHostControllerProbe* probe, std::string windowID) {
    std::optional<VideoProfile> sameQuality;
    co_await probe->select(std::move(windowID), std::move(sameQuality), true);
}

class ControllerSelectionTest : public ServingFixture {};

// The whole way of a viewer: a list, a selection whose stream reaches the helper's port, a
// pointer command, and the heartbeat following the window as it moves, grows, is minimised
// and is closed.
TEST_F(ControllerSelectionTest, AViewerIsServedAndTheHeartbeatFollowsTheWindow) {
    platform::UdpDatagramNetwork udp;
    captures.network = &udp;
    heartbeatInterval = 20ms;
    connect();

    command({{"type", "list_windows"}, {"id", 1}});
    ASSERT_TRUE(waitFor([&] { return acked(1); }));
    EXPECT_EQ(lastOf("windows")->at("windows").at(0).at("id"), editorID);

    selectEditor(2);
    ASSERT_EQ(captures.made.size(), 1u);
    const auto first = captures.made[0];
    const auto ports = fake.ports();
    ASSERT_TRUE(ports);
    EXPECT_EQ(first->port, ports->first);
    EXPECT_EQ(first->window, 101u);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return !fake.rtpPackets(FakeTransport::Stream::video).empty(); }))
        << "the helper's video port received nothing";
    EXPECT_EQ(fake.rtpPackets(FakeTransport::Stream::video).front()["ssrc"], first->ssrc());
    const auto state = lastOf("state");
    EXPECT_EQ(state->at("windowId"), editorID);
    EXPECT_EQ(state->at("videoSsrc"), first->ssrc());
    EXPECT_EQ(controller->selectedTitle().get(), "Editor");
    EXPECT_EQ(probe->committedWindowID(), editorID);

    // The helper reports the stream's epoch; input opens for this surface.
    event({{"type", "video_epoch"}, {"sourceSsrc", first->ssrc()}, {"rtpTimestamp", 90000}});
    click(probe->surfaceID(), 3, 4);
    ASSERT_TRUE(waitFor([&] { return acked(3) && acked(4); })) << "the pointer commands were not acknowledged";

    // Moved: only the input target follows.
    placeEditor({100, 50, 800, 600});
    ASSERT_TRUE(waitFor([&] { return probe->input().target() && probe->input().target()->frame.x == 100; }))
        << "the input target did not follow the move";
    EXPECT_EQ(captures.made.size(), 1u);
    EXPECT_TRUE(plainErrors().empty());

    // Resized: selected again, with a new capture of the new size under a new SSRC.
    placeEditor({100, 50, 1000, 600});
    ASSERT_TRUE(waitFor([&] { return captures.made.size() == 2 && probe->capture() == captures.made[1]; }))
        << "the resized window was not selected again";
    const auto second = captures.made[1];
    EXPECT_EQ(first->stops, 1);
    EXPECT_NE(second->ssrc(), first->ssrc());
    EXPECT_EQ(second->width(), VideoProfile::standard().size(DisplayRect{0, 0, 1000, 600}).width);
    ASSERT_TRUE(waitFor([&] { return !probe->transitioning() && lastOf("state")->at("videoSsrc") == second->ssrc(); }));

    // Minimised: a capture failure; the viewer gets an empty picture, the error and the list.
    const auto before = messages().size();
    placeEditor({100, 50, 1000, 600}, false);
    ASSERT_TRUE(waitFor([&] { return !plainErrors(before).empty() && lastOf("windows", before); }));
    const auto minimised = plainErrors(before).front();
    EXPECT_EQ(minimised["code"], "WINDOW_MINIMIZED");
    EXPECT_EQ(minimised["message"],
              failureMessage("WINDOW_MINIMIZED", "選んだ窓が最小化されました。一覧から選び直してください。"));
    EXPECT_EQ(second->stops, 1);
    EXPECT_FALSE(probe->selected());
    // A state the heartbeat sent for the running stream just before the minimise may still
    // arrive first; of what the minimise brought, the empty state precedes the error.
    const auto after = messages();
    const auto from = after.begin() + static_cast<std::ptrdiff_t>(before);
    const auto emptyState = std::find_if(from, after.end(), [](const nlohmann::json& m) {
        return m.value("type", "") == "state" && (!m.contains("windowId") || m["windowId"].is_null());
    });
    const auto error = std::find_if(
        from, after.end(), [](const nlohmann::json& m) { return m.value("type", "") == "error" && !m.contains("id"); });
    EXPECT_TRUE(emptyState < error) << "the empty state comes first";

    // Closed while streamed again.
    placeEditor({100, 50, 1000, 600});
    selectEditor(5);
    ASSERT_EQ(captures.made.size(), 3u);
    const auto third = captures.made[2];
    const auto beforeClose = messages().size();
    desktop.windows.clear();
    ASSERT_TRUE(waitFor([&] { return !plainErrors(beforeClose).empty(); }));
    EXPECT_EQ(plainErrors(beforeClose).front()["code"], "WINDOW_NOT_FOUND");
    EXPECT_EQ(plainErrors(beforeClose).front()["message"],
              failureMessage("WINDOW_NOT_FOUND", "選んだウィンドウが見つかりません。"));
    EXPECT_EQ(third->stops, 1);
    std::set<std::uint32_t> ssrcs{first->ssrc(), second->ssrc(), third->ssrc()};
    EXPECT_EQ(ssrcs.size(), 3u);
    EXPECT_TRUE(controller->connected().get()) << "a capture failure in the legacy phase keeps the viewer";
}

// A sound problem met by the heartbeat (media still being released) leaves the picture alone.
TEST_F(ControllerSelectionTest, TheHeartbeatNeverEndsThePictureForTheSound) {
    heartbeatInterval = 20ms;
    connect();
    selectEditor(1);
    probe->stranded().push_back(MediaResources{});
    placeEditor({40, 40, 800, 600});
    ASSERT_TRUE(waitFor([&] { return probe->input().target() && probe->input().target()->frame.x == 40; }));
    EXPECT_EQ(probe->capture(), captures.made.at(0));
    EXPECT_EQ(captures.made[0]->stops, 0);
    EXPECT_TRUE(plainErrors().empty());
    probe->stranded().clear();
}

// Selecting the window already streamed replaces its capture: an empty state first, a new
// SSRC, the old capture stopped once.
TEST_F(ControllerSelectionTest, SelectingAgainReplacesTheCaptureUnderANewSSRC) {
    std::vector<std::uint32_t> draws{0, 77, 77, 78};
    drawSSRC = [&draws] {
        const auto next = draws.front();
        draws.erase(draws.begin());
        return next;
    };
    connect();
    selectEditor(1);
    const auto before = messages().size();
    selectEditor(2);
    ASSERT_EQ(captures.made.size(), 2u);
    EXPECT_EQ(captures.made[0]->ssrc(), 77u);
    EXPECT_EQ(captures.made[1]->ssrc(), 78u) << "0 and a used SSRC are drawn again";
    EXPECT_EQ(captures.made[0]->stops, 1);
    EXPECT_EQ(captures.running(), 1u);
    EXPECT_EQ(messages().at(before)["type"], "state");
    EXPECT_EQ(messages().at(before)["windowId"], nullptr);
}

TEST_F(ControllerSelectionTest, AWindowMissingFromTheListLeavesAnEmptySurface) {
    connect();
    selectEditor(1);
    command({{"type", "select_window"}, {"windowId", "gone"}, {"id", 2}});
    ASSERT_TRUE(waitFor([&] { return lastOf("error").has_value(); }));
    EXPECT_EQ(lastOf("error")->at("code"), "WINDOW_NOT_FOUND");
    EXPECT_EQ(lastOf("error")->at("id"), 2);
    EXPECT_EQ(captures.made[0]->stops, 1) << "the old picture goes before the look-up";
    EXPECT_EQ(captures.running(), 0u);
    EXPECT_FALSE(probe->capture());
}

// While one selection starts its capture, a second one is refused; exactly one capture runs.
TEST_F(ControllerSelectionTest, ASecondSelectionDuringTheFirstIsRefused) {
    connect();
    captures.holdStarts = true;
    auto first = runtime::Task<void>::spawn(ctx.get_executor(), selectInTask(probe.get(), editorID));
    ASSERT_TRUE(waitFor([&] { return captures.waitingStarts == 1; }));
    const auto refused = failureOf([&] { await(probe->select(editorID, std::nullopt, true)); });
    EXPECT_EQ(refused.code(), "INPUT_UNAVAILABLE");
    EXPECT_EQ(refused.diagnosticDetail(), "直接接続がありません。");
    captures.release.resume();
    ASSERT_TRUE(waitFor([&] { return first.isDone(); }));
    EXPECT_NO_THROW(await(first.value()));
    EXPECT_EQ(captures.made.size(), 1u);
    EXPECT_EQ(captures.running(), 1u);
}

// Two selections in quick succession from the viewer run one after the other.
TEST_F(ControllerSelectionTest, TwoSelectionsInQuickSuccessionLeaveOneCapture) {
    connect();
    command({{"type", "select_window"}, {"windowId", editorID}, {"id", 1}});
    command({{"type", "select_window"}, {"windowId", editorID}, {"id", 2}});
    ASSERT_TRUE(waitFor([&] { return acked(1) && acked(2); }));
    ASSERT_EQ(captures.made.size(), 2u);
    EXPECT_NE(captures.made[0]->ssrc(), captures.made[1]->ssrc());
    EXPECT_EQ(captures.made[0]->stops, 1);
    EXPECT_EQ(captures.running(), 1u);
    EXPECT_EQ(probe->capture(), captures.made[1]);
}

// The session ends while the selection's capture is starting: the selection stops it itself,
// once, and nothing runs afterwards.
TEST_F(ControllerSelectionTest, ASelectionRacingTheSessionEndStopsItsCaptureOnce) {
    connect();
    captures.holdStarts = true;
    command({{"type", "select_window"}, {"windowId", editorID}, {"id", 1}});
    ASSERT_TRUE(waitFor([&] { return captures.waitingStarts == 1; }));
    auto tail = probe->controlTail();
    event({{"type", "session_ended"}, {"reason", "peer_left"}, {"connected", true}});
    captures.release.resume();
    ASSERT_TRUE(waitFor([&] { return tail.isDone() && !probe->transitioning(); }));
    ASSERT_TRUE(waitFor([&] { return probe->endCleanupTask().valid() && probe->endCleanupTask().isDone(); }));
    EXPECT_EQ(captures.made.at(0)->stops, 1);
    EXPECT_EQ(captures.running(), 0u);
    EXPECT_FALSE(probe->capture());
    EXPECT_FALSE(probe->startingCapture());
}

// A capture that fails while its start is pending is stopped by its selection, never twice;
// a failure of a capture that was replaced changes nothing.
TEST_F(ControllerSelectionTest, AFailureDuringTheStartIsStoppedOnceByTheSelection) {
    connect();
    captures.holdStarts = true;
    command({{"type", "select_window"}, {"windowId", editorID}, {"id", 1}});
    ASSERT_TRUE(waitFor([&] { return captures.waitingStarts == 1; }));
    captures.made[0]->fail(HostFailure("CAPTURE_FAILED", "窓の取得が止まりました。"));
    ASSERT_TRUE(waitFor([&] { return probe->releasing() == false && !plainErrors().empty(); }));
    captures.release.resume();
    ASSERT_TRUE(waitFor([&] { return lastOf("error") && lastOf("error")->contains("id"); }));
    EXPECT_EQ(lastOf("error")->at("code"), "OPERATION_CANCELLED");
    EXPECT_EQ(captures.made[0]->stops, 1);
    EXPECT_EQ(captures.running(), 0u);

    captures.holdStarts = false;
    selectEditor(2);
    const auto errors = plainErrors().size();
    captures.made[0]->fail(HostFailure("CAPTURE_FAILED", "窓の取得が止まりました。"));
    settle(20ms);
    EXPECT_EQ(plainErrors().size(), errors);
    EXPECT_EQ(probe->capture(), captures.made[1]);
}

// A failure of the running capture in the legacy phase: status, empty state, then the error
// without id and the list; a failure while no viewer is connected is ignored entirely.
TEST_F(ControllerSelectionTest, ARunningCaptureFailureIsShownToTheViewer) {
    connect();
    selectEditor(1);
    const auto before = messages().size();
    captures.made[0]->fail(HostFailure("CAPTURE_FAILED", "窓の取得が止まりました。"));
    ASSERT_TRUE(waitFor([&] { return lastOf("windows", before + 1).has_value(); }));
    const auto after = messages();
    ASSERT_GE(after.size(), before + 3);
    EXPECT_EQ(after[before]["type"], "state");
    EXPECT_EQ(after[before + 1]["type"], "error");
    EXPECT_EQ(after[before + 1]["code"], "CAPTURE_FAILED");
    EXPECT_FALSE(after[before + 1].contains("id"));
    EXPECT_EQ(controller->status().get(), failureMessage("CAPTURE_FAILED", "窓の取得が止まりました。"));
    EXPECT_EQ(captures.made[0]->stops, 1);
}

}  // namespace
}  // namespace quillon::testing
