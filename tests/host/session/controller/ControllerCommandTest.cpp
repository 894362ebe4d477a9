// The viewer's commands against the controller, delivered by the fake transport helper (a real
// process) inside `control` events: for each phase of the picture, every command's answer as the
// exact `send` line the helper reads; a slow command holding up the next one; a flood of
// pointer moves waiting behind it as one, without replies; a queue that fills up.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/input/InputTarget.h"
#include "host/media/VideoProfile.h"
#include "host/session/ControlCommand.h"
#include "host/session/controller/ControllerFixture.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t kSentinelID = 999;
constexpr AccessibilityElement kCommandWindow{1};
constexpr AccessibilityElement kCommandContent{2};

std::string sendLine(const std::string& message) { return R"({"message":)" + message + R"(,"type":"send"})"; }
std::string ackLine(std::int64_t id) { return sendLine(R"({"id":)" + std::to_string(id) + R"(,"type":"ack"})"); }
std::string pongLine(std::int64_t id) { return sendLine(R"({"id":)" + std::to_string(id) + R"(,"type":"pong"})"); }

std::string errorLine(std::optional<std::int64_t> id, const std::string& code, const std::string& message) {
    std::string body = R"({"code":")" + code + "\"";
    if (id) body += R"(,"id":)" + std::to_string(*id);
    body += R"(,"message":")" + message + R"(","type":"error"})";
    return sendLine(body);
}

std::string failureLine(std::optional<std::int64_t> id, const std::string& code, const std::string& detail) {
    return errorLine(id, code, HostFailure(code, detail).message());
}

std::string unavailableLine(std::int64_t id) {
    return failureLine(id, "INPUT_UNAVAILABLE", "新しい映像の準備中です。");
}
std::string unconfirmedLine(std::int64_t id) {
    return failureLine(id, "INPUT_UNAVAILABLE", "回復画面の確認がまだ完了していません。");
}
std::string surfaceChangedLine(std::int64_t id) {
    return failureLine(id, "SURFACE_CHANGED", "画面が切り替わりました。新しい映像から操作してください。");
}

// The state without a window.
std::string emptyStateLine(const std::string& quality, int surface = 1) {
    return sendLine(
        R"({"accepts":[],"encoder":"videotoolbox","height":0,)"
        R"("qualities":["standard","fine","smooth","wqhd60","wqhd120"],"quality":")" +
        quality + R"(","surface":"window","surfaceId":)" + std::to_string(surface) +
        ","
        R"("title":"ウィンドウを選んでください","type":"state","version":1,"videoSsrc":0,"videoTimestamp":null,)"
        R"("width":0,"windowId":null})");
}

// The message of the failure a command's own reading gives.
std::string readingFailure(const json& values, const char* field) {
    try {
        (void)ControlCommand(values).string(field);
    } catch (const HostFailure& failure) {
        return failure.message();
    }
    return "(read)";
}

json pointer(const char* action, std::optional<json> surface, std::int64_t id) {
    json command{{"type", "pointer"}, {"action", action}, {"x", 0.5}, {"y", 0.5}, {"id", id}};
    if (std::string(action) != "move") command["button"] = "left";
    if (surface) command["surfaceId"] = *surface;
    return command;
}

// A helper that registers, offers its media ports, reports the viewer connected and waits for
// the test's "go" before it writes what the test adds.
FakeTransportScript connectedUntilGo() {
    FakeTransportScript script;
    script.writeEvent({{"type", "status"}, {"state", "registered"}})
        .writeEvent({{"type", "media_ready"}, {"videoPort", 40000}, {"audioPort", 40002}})
        .writeEvent({{"type", "status"}, {"state", "connected"}})
        .waitSignal("go");
    return script;
}

// A window listing that answers at once until `hold` is set, then only when released.
struct SlowCommandListing {
    bool hold = false;
    int waiting = 0;
    runtime::OneShot<void> answer;
    std::vector<ShareableWindow> windows{FakeWindowDesktop::window(101, 500, "Editor", {0, 0, 800, 600})};

    static runtime::Awaitable<std::vector<ShareableWindow>> list(SlowCommandListing* self) {
        if (self->hold) {
            ++self->waiting;
            auto gate = self->answer;
            co_await gate.wait();
        }
        co_return self->windows;
    }
};

class ControllerCommandTest : public ControllerFixture {
protected:
    // A helper that registers, offers its media ports, reports the viewer connected and, once
    // the test says "go", hands over `commands` and a closing ping; waits until the controller
    // has published the window list and the state after the connection.
    void connectWith(const std::vector<json>& commands) {
        auto script = connectedUntilGo();
        for (const auto& command : commands) script.writeEvent({{"type", "control"}, {"message", command}});
        script.writeEvent({{"type", "control"}, {"message", {{"type", "ping"}, {"id", kSentinelID}}}});
        listenWith(script);
    }

    // Listens with a helper that runs `script` and waits until the controller has published the
    // window list and the state after the connection.
    void listenWith(const FakeTransportScript& script) {
        fake.setScript(script);
        makeReady();
        controller->listen();
        ASSERT_TRUE(waitFor([&] { return fake.stdinLines().size() >= 3; })) << "no window list and state";
        published_ = fake.stdinLines().size();
    }

    // Lets the commands go and gives every line the controller wrote for them, up to the
    // closing ping's answer.
    std::vector<std::string> answers() {
        fake.signal("go");
        const auto sentinel = R"("id":)" + std::to_string(kSentinelID) + ",";
        std::vector<std::string> lines;
        EXPECT_TRUE(waitFor([&] {
            lines = fake.stdinLines();
            return std::any_of(lines.begin() + std::min(published_, lines.size()), lines.end(),
                               [&](const std::string& line) { return line.find(sentinel) != std::string::npos; });
        })) << "the closing ping was not answered";
        return {lines.begin() + std::min(published_, lines.size()), lines.end()};
    }

    // The window the catalog listed, selected and streamed, with input aimed at it.
    void showPicture() {
        ASSERT_EQ(controller->catalog().entries().size(), 1u);
        const auto entry = controller->catalog().entries().begin()->second;
        probe->selected() = entry;
        probe->capture() = std::make_shared<FakeVideoCapture>(7, 640, 480);
        probe->videoTimestamp() = 90000;
        input.showWindow(entry.pid, entry.window, entry.frame, kCommandWindow, kCommandContent, entry.title);
        probe->input().setTarget(InputTarget::of(entry));
        probe->input().setTargetWindow(kCommandWindow);
    }

    std::size_t published_ = 0;
};

TEST_F(ControllerCommandTest, ConnectingPublishesTheWindowsAndThenTheState) {
    connectWith({});
    const auto lines = fake.stdinLines();
    const auto& entry = controller->catalog().entries().begin()->second;
    EXPECT_EQ(lines.at(1),
              sendLine(R"({"selectedWindowId":null,"type":"windows","windows":[{"application":"App","id":")" +
                       entry.id + R"(","minimized":false,"title":"Editor"}]})"));
    EXPECT_EQ(lines.at(2), emptyStateLine("standard"));
    EXPECT_EQ(answers(), std::vector<std::string>{pongLine(kSentinelID)});
}

TEST_F(ControllerCommandTest, AnswersEachCommandWithoutAPicture) {
    const json noWindowID{{"type", "select_window"}, {"id", 14}};
    connectWith({
        {{"type", "ping"}, {"id", 1}},
        {{"type", "ping"}},
        {{"type", "ping"}, {"id", "7"}},
        {{"type", "hold"}, {"id", 4}},
        {{"type", "release_all"}, {"id", 5}},
        {{"type", "release_all"}},
        {{"type", "show_confirmation"}, {"id", 7}},
        {{"type", "dance"}, {"id", 8}},
        pointer("move", 1, 9),
        pointer("down", std::nullopt, 10),
        {{"type", "resume_input"}, {"id", 11}, {"surfaceId", 1}},
        {{"type", "quality"}, {"quality", "ultra"}, {"id", 12}},
        {{"type", "quality"}, {"quality", "fine"}, {"id", 13}},
        noWindowID,
        json::object(),
        {{"type", 5}, {"id", 16}},
        {{"type", "list_windows"}, {"id", 17}},
    });
    const auto lines = answers();
    const auto& entry = controller->catalog().entries().begin()->second;
    const auto invalidQuality = failureOf([] { (void)VideoProfile::named("ultra"); });
    const auto noType = HostFailure("INVALID_CONTROL", "操作種別がありません。").message();
    const std::vector<std::string> expected{
        pongLine(1),
        pongLine(0),
        pongLine(0),
        ackLine(5),
        failureLine(7, "UNSUPPORTED_CONFIRMATION", "Macのシステム確認は遠隔表示できません。Macで確認してください。"),
        failureLine(8, "UNSUPPORTED_INPUT", "対応していない操作です。"),
        unavailableLine(9),
        unavailableLine(10),
        unconfirmedLine(11),
        errorLine(12, invalidQuality.code(), invalidQuality.message()),
        emptyStateLine("fine"),
        ackLine(13),
        errorLine(14, "INVALID_CONTROL", readingFailure(noWindowID, "windowId")),
        errorLine(std::nullopt, "INVALID_CONTROL", noType),
        errorLine(16, "INVALID_CONTROL", noType),
        sendLine(R"({"selectedWindowId":null,"type":"windows","windows":[{"application":"App","id":")" + entry.id +
                 R"(","minimized":false,"title":"Editor"}]})"),
        ackLine(17),
        pongLine(kSentinelID),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(probe->profile().name, "fine");
    EXPECT_TRUE(controller->connected().get()) << "a bad command never ends the session";
    EXPECT_FALSE(probe->sessionEndInvalid());
}

TEST_F(ControllerCommandTest, RunsInputCommandsOnTheStreamedSurface) {
    connectWith({
        pointer("move", 1, 1),
        pointer("down", 1, 2),
        pointer("up", 1, 3),
        {{"type", "mouse"}, {"action", "move"}, {"dx", 0.01}, {"dy", 0.01}, {"surfaceId", 1}, {"id", 4}},
        pointer("move", std::nullopt, 5),
        pointer("move", "1", 6),
        {{"type", "key"}, {"code", "KeyA"}, {"action", "down"}, {"surfaceId", 2}, {"id", 7}},
        {{"type", "hold"}, {"id", 8}},
        {{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 120}, {"surfaceId", 1}, {"id", 9}},
    });
    showPicture();
    EXPECT_EQ(answers(), (std::vector<std::string>{ackLine(2), ackLine(3), surfaceChangedLine(5), surfaceChangedLine(6),
                                                   surfaceChangedLine(7), ackLine(9), pongLine(kSentinelID)}));
    const auto kinds = input.events->postedKinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), InputEvent::Kind::leftMouseDown), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), InputEvent::Kind::leftMouseUp), 1);
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), InputEvent::Kind::mouseMoved), 2);
}

// While a recovery generation waits for its video only the release and the confirmation run.
TEST_F(ControllerCommandTest, OnlyReleaseAndConfirmationRunWhileTheVideoIsAwaited) {
    connectWith({
        {{"type", "ping"}, {"id", 1}},
        {{"type", "list_windows"}, {"id", 2}},
        {{"type", "release_all"}, {"id", 3}},
        {{"type", "hold"}, {"id", 4}},
        {{"type", "resume_input"}, {"id", 5}, {"surfaceId", 1}},
        {{"type", "quality"}, {"quality", "fine"}, {"id", 6}},
        pointer("move", 1, 7),
    });
    probe->recoveryPhase() = HostRecoveryPhase::awaitingVideo(HostRecoveryEpoch{1, 1, 7});
    EXPECT_EQ(answers(), (std::vector<std::string>{unavailableLine(1), unavailableLine(2), ackLine(3),
                                                   unavailableLine(4), unconfirmedLine(5), unavailableLine(6),
                                                   unavailableLine(7), unavailableLine(kSentinelID)}));
}

TEST_F(ControllerCommandTest, TheConfirmationOfACommittedGenerationOpensInput) {
    auto resume = [](json id, json surface) {
        return json{{"type", "resume_input"}, {"id", std::move(id)}, {"surfaceId", std::move(surface)}};
    };
    auto extraKey = resume(3, 1);
    extraKey["x"] = 1;
    connectWith({
        resume(0, 1),
        resume(9007199254740992, 1),
        extraKey,
        resume(4, 2),
        resume(4.5, 1),
        {{"type", "ping"}, {"id", 5}},
        resume(6, 1),
        resume(6, 1),
        resume(8, 1),
        resume(6, 2),
    });
    probe->recoveryPhase() = HostRecoveryPhase::committed(HostRecoveryEpoch{1, 1, 0});
    EXPECT_EQ(answers(), (std::vector<std::string>{
                             unconfirmedLine(0),
                             unconfirmedLine(9007199254740992),
                             unconfirmedLine(3),
                             surfaceChangedLine(4),
                             failureLine(std::nullopt, "INPUT_UNAVAILABLE", "回復画面の確認がまだ完了していません。"),
                             unavailableLine(5),
                             ackLine(6),
                             emptyStateLine("standard"),
                             ackLine(6),
                             unconfirmedLine(8),
                             surfaceChangedLine(6),
                             pongLine(kSentinelID),
                         }));
    EXPECT_EQ(probe->recoveryPhase().kind(), HostRecoveryPhase::Kind::resumed);
    EXPECT_EQ(probe->resumedInputID(), 6);
    EXPECT_EQ(controller->status().get(), lookup("窓の選択を待っています"));
}

// A selection waits for the window list; the ping behind it waits too, and both are answered
// in arrival order.
TEST_F(ControllerCommandTest, ASlowCommandHoldsUpTheNextOne) {
    SlowCommandListing slow;
    listing = [&slow] { return SlowCommandListing::list(&slow); };
    connectWith({
        {{"type", "select_window"}, {"windowId", "no-such-window"}, {"id", 1}},
        {{"type", "ping"}, {"id", 2}},
    });
    slow.hold = true;
    fake.signal("go");
    // The selection has sent its empty state and waits for the list; both pings wait behind it.
    ASSERT_TRUE(waitFor([&] {
        return slow.waiting == 1 && probe->queuedCommands() == 2 && fake.stdinLines().size() == published_ + 1;
    })) << "the pings did not queue behind the selection";
    slow.answer.resume();
    const auto lines = answers();
    // The selection tore the old surface down first, so its empty state is for a new one.
    EXPECT_EQ(lines, (std::vector<std::string>{emptyStateLine("standard", 2),
                                               failureLine(1, "WINDOW_NOT_FOUND", "一覧を更新して窓を選んでください。"),
                                               pongLine(2), pongLine(kSentinelID)}));
}

// A command queued for a picture that was replaced meanwhile is refused with the plain text
// (not a failure of the message scheme), still for the same viewer.
TEST_F(ControllerCommandTest, ACommandQueuedForAReplacedPictureIsRefused) {
    SlowCommandListing slow;
    listing = [&slow] { return SlowCommandListing::list(&slow); };
    connectWith({
        {{"type", "select_window"}, {"windowId", "no-such-window"}, {"id", 1}},
        {{"type", "ping"}, {"id", 2}},
    });
    slow.hold = true;
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return slow.waiting == 1 && probe->queuedCommands() == 2; }));
    ++probe->inputRevisionField();
    slow.answer.resume();
    EXPECT_EQ(answers(), (std::vector<std::string>{
                             emptyStateLine("standard", 2),
                             failureLine(1, "WINDOW_NOT_FOUND", "一覧を更新して窓を選んでください。"),
                             errorLine(2, "INPUT_UNAVAILABLE", "前の画面への操作は失効しました。"),
                             errorLine(kSentinelID, "INPUT_UNAVAILABLE", "前の画面への操作は失効しました。"),
                         }));
}

// A command queued behind a slow one belongs to its viewer: when the session ends meanwhile, it
// never runs.
TEST_F(ControllerCommandTest, ACommandQueuedBeforeTheSessionEndsNeverRuns) {
    SlowCommandListing slow;
    listing = [&slow] { return SlowCommandListing::list(&slow); };
    auto script = connectedUntilGo();
    script.writeEvent({{"type", "control"}, {"message", {{"type", "select_window"}, {"windowId", "w"}, {"id", 1}}}})
        .writeEvent({{"type", "control"}, {"message", {{"type", "quality"}, {"quality", "fine"}, {"id", 2}}}})
        .waitSignal("end")
        .writeEvent({{"type", "session_ended"}, {"reason", "peer_left"}, {"connected", true}});
    ASSERT_NO_FATAL_FAILURE(listenWith(script));
    slow.hold = true;
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return slow.waiting == 1 && probe->queuedCommands() == 1; }));
    auto tail = probe->controlTail();
    fake.signal("end");
    ASSERT_TRUE(waitFor([&] { return probe->sessionEnd().has_value(); }));
    slow.answer.resume();
    ASSERT_TRUE(waitFor([&] { return tail.isDone(); }));
    EXPECT_EQ(probe->profile().name, "standard") << "the quality command ran after the end";
    EXPECT_FALSE(probe->sessionEndInvalid());
}

// A failure that leaves held input unsafe releases it before the viewer hears of it.
TEST_F(ControllerCommandTest, AnObscuredWindowReleasesHeldInputBeforeTheError) {
    auto script = connectedUntilGo();
    script.writeEvent({{"type", "control"}, {"message", pointer("down", 1, 1)}})
        .waitSignal("covered")
        .writeEvent({{"type", "control"}, {"message", pointer("move", 1, 2)}})
        .writeEvent({{"type", "control"}, {"message", {{"type", "ping"}, {"id", kSentinelID}}}});
    ASSERT_NO_FATAL_FAILURE(listenWith(script));
    showPicture();
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return fake.stdinLines().size() == published_ + 1; }));
    EXPECT_EQ(fake.stdinLines().back(), ackLine(1));
    input.stack->windows.reset();  // the window list cannot be read: nothing proves the window uncovered
    fake.signal("covered");
    const auto lines = answers();
    ASSERT_EQ(lines.size(), 3u);
    const auto error = json::parse(lines[1])["message"];
    EXPECT_EQ(error["code"], "WINDOW_OBSCURED");
    EXPECT_EQ(error["id"], 2);
    const auto kinds = input.events->postedKinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), InputEvent::Kind::leftMouseUp), 1)
        << "the held button was not released";
}

// A hundred thousand pointer moves arrive while a command waits for the desktop: the helper's
// output is read on to the ping behind them, the moves wait as one (the latest), and none is
// answered.
TEST_F(ControllerCommandTest, AFloodOfMovesBehindAWaitingCommandStaysBoundedAndUnanswered) {
    SlowCommandListing slow;
    listing = [&slow] { return SlowCommandListing::list(&slow); };
    constexpr std::size_t kPairs = 50000;
    const auto moveTo = [](double x) {
        return json{
            {"type", "control"},
            {"message", {{"type", "pointer"}, {"action", "move"}, {"x", x}, {"y", 0.5}, {"surfaceId", 1}, {"id", 5}}}}
            .dump();
    };
    auto script = connectedUntilGo();
    script.writeEvent({{"type", "control"}, {"message", {{"type", "list_windows"}, {"id", 1}}}})
        .writeRepeated(kPairs, moveTo(0.25) + "\n" + moveTo(0.75) + "\n")
        .writeEvent({{"type", "control"}, {"message", {{"type", "ping"}, {"id", kSentinelID}}}});
    ASSERT_NO_FATAL_FAILURE(listenWith(script));
    showPicture();

    slow.hold = true;
    fake.signal("go");
    std::size_t mostQueued = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            mostQueued = std::max(mostQueued, probe->queuedCommands());
            const auto last = probe->lastQueued();
            return slow.waiting == 1 && last && last->value("type", "") == "ping";
        },
        120s))
        << "the helper's output was not read while the listing waited";
    EXPECT_EQ(probe->queuedCommands(), 2u);
    EXPECT_LE(mostQueued, 2u);
    EXPECT_TRUE(input.events->posted.empty());

    slow.answer.resume();
    const auto lines = answers();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], ackLine(1));
    EXPECT_EQ(lines.back(), pongLine(kSentinelID));
    const auto& posted = input.events->posted;
    ASSERT_EQ(posted.size(), 1u) << "the waiting moves were not merged";
    EXPECT_EQ(posted.front().kind, InputEvent::Kind::mouseMoved);
    EXPECT_GT(posted.front().location.x, 400) << "the move that ran was not the latest";
}

json keyCommand(const char* action, std::int64_t id) {
    return json{{"type", "key"}, {"code", "KeyA"}, {"action", action}, {"surfaceId", 1}, {"id", id}};
}

std::string controlLine(const json& message) { return json{{"type", "control"}, {"message", message}}.dump() + "\n"; }

const std::string kTurnedAway = "待っている操作が多すぎるため、この操作を受け付けませんでした。";

// The queue filled up behind a window listing that waits for the desktop.
class ControllerFullQueueTest : public ControllerCommandTest {
protected:
    // Shows the picture and lets the helper send the listing (id 1) and then `flood`; waits
    // until the host has turned away the command with `lastID`.
    void floodBehindAWaitingListing(const std::function<void(FakeTransportScript&)>& flood, std::int64_t lastID) {
        listing = [this] { return SlowCommandListing::list(&slow_); };
        auto script = connectedUntilGo();
        script.writeEvent({{"type", "control"}, {"message", {{"type", "list_windows"}, {"id", 1}}}});
        flood(script);
        ASSERT_NO_FATAL_FAILURE(listenWith(script));
        showPicture();
        input.events->cursor = DisplayPoint{100, 300};

        slow_.hold = true;
        fake.signal("go");
        ASSERT_TRUE(waitFor([&] {
            const auto lines = fake.stdinLines();
            return slow_.waiting == 1 && std::find(lines.begin(), lines.end(), turnedAway(lastID)) != lines.end();
        })) << "the last command, which found the queue full, was not answered";
        EXPECT_TRUE(input.events->posted.empty());
    }

    // Lets the listing answer and gives the host's lines after the connection once `last` is among them.
    std::vector<std::string> drainUntil(const std::string& last) {
        slow_.answer.resume();
        std::vector<std::string> lines;
        EXPECT_TRUE(waitFor([&] {
            lines = fake.stdinLines();
            return std::find(lines.begin(), lines.end(), last) != lines.end();
        })) << last
            << " never came";
        return {lines.begin() + static_cast<std::ptrdiff_t>(published_), lines.end()};
    }

    static std::string turnedAway(std::int64_t id) { return failureLine(id, "INPUT_UNAVAILABLE", kTurnedAway); }

    SlowCommandListing slow_;
};

// A viewer on a slow reconnect presses a key and goes on moving its pointer while a command
// waits: the queue fills up behind the key's press. The key's release still runs in its place,
// every command turned away is answered with its id, and the relative moves are each applied,
// since each adds to the one before.
TEST_F(ControllerFullQueueTest, NeverLeavesAKeyHeldAndAnswersWhatItTurnsAway) {
    // Half a point to the right each: the window is 800 points wide. With the press they fill
    // the queue.
    const json relativeMove{{"type", "mouse"}, {"action", "move"}, {"dx", 0.5 / 800}, {"dy", 0}, {"surfaceId", 1}};
    constexpr std::size_t moves = MacHostControllerProbe::maxQueuedCommands() - 1;
    floodBehindAWaitingListing(
        [&](FakeTransportScript& script) {
            script.writeEvent({{"type", "control"}, {"message", keyCommand("down", 2)}})
                .writeRepeated(moves, controlLine(relativeMove))
                .writeEvent({{"type", "control"}, {"message", keyCommand("up", 3)}})
                .writeEvent({{"type", "control"}, {"message", {{"type", "ping"}}}})
                .writeEvent({{"type", "control"}, {"message", {{"type", "ping"}, {"id", 4}}}});
        },
        4);
    EXPECT_EQ(probe->lastQueued(), keyCommand("up", 3)) << "the release did not keep its place";

    const auto lines = drainUntil(ackLine(3));
    // The ping without an id was turned away unanswered: it has nothing to be answered by.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], turnedAway(4));
    EXPECT_EQ(json::parse(lines[1])["message"]["type"], "windows");
    EXPECT_EQ(lines[2], ackLine(1));
    EXPECT_EQ(lines[3], ackLine(2));
    EXPECT_EQ(lines[4], ackLine(3));

    const auto kinds = input.events->postedKinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), InputEvent::Kind::keyDown);
    EXPECT_EQ(kinds.back(), InputEvent::Kind::keyUp) << "the key stayed held";
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), InputEvent::Kind::mouseMoved), static_cast<std::ptrdiff_t>(moves))
        << "relative moves were merged";
    ASSERT_TRUE(input.events->cursor);
    EXPECT_EQ(input.events->cursor->x, 100 + static_cast<double>(moves / 2));
}

// Releases alone, flooding past even the room kept for them: the key's release that is turned
// away is answered, and what it would have let go of is let go of in its place.
TEST_F(ControllerFullQueueTest, AReleaseTurnedAwayStillLetsGoInItsPlace) {
    const json buttonUp{{"type", "pointer"}, {"action", "up"}, {"button", "left"},
                        {"x", 0.5},          {"y", 0.5},       {"surfaceId", 1}};
    floodBehindAWaitingListing(
        [&](FakeTransportScript& script) {
            script.writeEvent({{"type", "control"}, {"message", keyCommand("down", 2)}})
                .writeRepeated(2 * MacHostControllerProbe::maxQueuedCommands() - 1, controlLine(buttonUp))
                .writeEvent({{"type", "control"}, {"message", keyCommand("up", 3)}})
                .writeEvent({{"type", "control"}, {"message", {{"type", "ping"}, {"id", 4}}}});
        },
        4);
    const auto lines = drainUntil(ackLine(2));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], turnedAway(3));
    EXPECT_EQ(lines[1], turnedAway(4));
    EXPECT_EQ(lines[3], ackLine(1));
    EXPECT_EQ(lines[4], ackLine(2));
    ASSERT_TRUE(waitFor([&] { return probe->queuedCommands() == 0 && probe->controlTail().isDone(); }));
    EXPECT_EQ(input.events->postedKinds(),
              (std::vector<InputEvent::Kind>{InputEvent::Kind::keyDown, InputEvent::Kind::keyUp}))
        << "the key stayed held";
}

}  // namespace
}  // namespace quillon::testing
