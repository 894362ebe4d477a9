// The helper's events against the controller, written by the fake transport helper (a real
// process): every event type with an extra key, a missing key and a value of the wrong kind
// is rejected with its own message, which stops the listen and silences the helper for the
// rest of it; well-formed events of every kind are taken.

#include <functional>
#include <string>
#include <vector>

#include "host/core/HostL10n.h"
#include "host/login/HostLoginMessage.h"
#include "host/session/HostRecoveryRegistered.h"
#include "host/session/HostRecoveryVideoEpoch.h"
#include "host/session/HostSessionEnd.h"
#include "host/session/controller/ControllerFixture.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon::testing {
namespace {

using nlohmann::json;

std::string rejectionMessage(std::string_view code, std::string_view detail) {
    return HostL10n::error(code, detail, HostL10n::japanese(), runtime::Bundle::main());
}

// The message a record's own parser gives for `event`.
template <class Record>
std::string recordRejection(const json& event) {
    try {
        Record record(event);
    } catch (const HostFailure& failure) {
        return failure.message();
    }
    return "(the record accepted the event)";
}

struct RejectedEventCase {
    std::string label;
    json event;
    std::function<std::string(const json&)> message;
    std::vector<json> before = {};  // what the helper reported first, after "registered"
};

// Builds a status event whose "state" is the given text; every rejection script uses it for the
// opening "registered" report.
json status(const char* state) { return {{"type", "status"}, {"state", state}}; }

// Builds a session_ended event. The rejection cases vary "connected" against whether a "connected"
// status came first.
json sessionEnded(const char* reason, bool connected) {
    return {{"type", "session_ended"}, {"reason", reason}, {"connected", connected}};
}

// One well-formed event per type, the message of its rejections, and the member to give the
// wrong kind of value.
struct RejectedEventKind {
    // A well-formed event of one type. Each rejection case for that type is derived from a copy of
    // it, so a change here changes every case built from it.
    json valid;
    // An empty wrongKey means the type has no member to corrupt, as for keyframe_requested, and no
    // wrong-kind case is generated.
    std::string wrongKey;
    // Of a kind the member does not take, for example the text "5004" where a number port is
    // expected, or the boolean true for rtpTimestamp.
    json wrongValue;
    std::function<std::string(const json&)> message;
};

// Copies code and detail into the lambda so the returned function outlives its arguments. The
// event parameter is ignored because these types' rejections share one message whatever was wrong.
std::function<std::string(const json&)> rejectedWith(std::string code, std::string detail) {
    return [code, detail](const json&) { return rejectionMessage(code, detail); };
}

std::vector<RejectedEventKind> rejectedEventKinds() {
    const auto invalid = std::string("TRANSPORT_RESPONSE_INVALID");
    // session_ended and both recovery types expect the message their record class's own parser
    // throws, through recordRejection. The others expect a fixed code and detail.
    // keyframe_requested has only "type", so only its extra-key case is generated.
    return {
        {{{"type", "media_ready"}, {"videoPort", 5004}, {"audioPort", 5006}},
         "videoPort",
         "5004",
         rejectedWith("INVALID_PORT", "映像と音声の受け口が不正です。")},
        {{{"type", "status"}, {"state", "registered"}}, "state", 1, rejectedWith(invalid, "通信状態が不正です。")},
        {{{"type", "error"}, {"code", "PEER_LEFT"}, {"message", "left"}},
         "code",
         5,
         rejectedWith(invalid, "通信部品のエラー通知が不正です。")},
        {{{"type", "session_ended"}, {"reason", "peer_left"}, {"connected", false}},
         "connected",
         "false",
         recordRejection<HostSessionEnd>},
        {{{"type", "control"}, {"message", {{"type", "ping"}}}},
         "message",
         "ping",
         rejectedWith("INVALID_CONTROL", "操作通知が不正です。")},
        {{{"type", "video_epoch"}, {"sourceSsrc", 7}, {"rtpTimestamp", 9}},
         "sourceSsrc",
         "7",
         rejectedWith(invalid, "映像の時刻通知が不正です。")},
        {{{"type", "recovery_state_registered"}, {"epoch", 1}, {"surfaceId", 1}, {"videoSourceSsrc", 0}},
         "epoch",
         "1",
         [](const json& event) { return recordRejection<HostRecoveryRegistered>(event); }},
        {{{"type", "recovery_video_epoch"}, {"epoch", 1}, {"surfaceId", 1}, {"sourceSsrc", 7}, {"rtpTimestamp", 9}},
         "rtpTimestamp",
         true,
         recordRejection<HostRecoveryVideoEpoch>},
        {{{"type", "keyframe_requested"}}, "", nullptr, rejectedWith(invalid, "映像の再取得通知が不正です。")},
        {{{"type", "stats"},
          {"videoPackets", 1},
          {"audioPackets", 2},
          {"bytesSent", 3},
          {"localCandidateType", "host"},
          {"remoteCandidateType", "relay"}},
         "localCandidateType",
         1,
         rejectedWith(invalid, "通信統計の通知が不正です。")},
    };
}

// Every type with an extra key, each of its keys but "type" missing, and one value of the
// wrong kind; then the events no type can take.
std::vector<RejectedEventCase> rejectedEventCases() {
    // For media_ready this yields media_ready_extra_key, one case for each of videoPort and
    // audioPort missing, and media_ready_wrong_videoPort: four cases. stats with five members
    // yields seven.
    std::vector<RejectedEventCase> cases;
    for (const auto& kind : rejectedEventKinds()) {
        // The case labels start with the type text, so they stay unique per type. The labels are
        // used as test names, so every key must be a valid name part.
        const auto type = kind.valid["type"].get<std::string>();
        auto extra = kind.valid;
        // An unknown member must be enough to reject an otherwise valid event.
        extra["extra"] = 1;
        cases.push_back({type + "_extra_key", extra, kind.message});
        for (const auto& [key, value] : kind.valid.items()) {
            // Removing "type" leaves no type to dispatch on; that case is covered separately as
            // without_type.
            if (key == "type") continue;
            auto missing = kind.valid;
            // Only one member is missing per case, so each member is shown to be required on its
            // own.
            missing.erase(key);
            cases.push_back({type + "_without_" + key, missing, kind.message});
        }
        if (!kind.wrongKey.empty()) {
            auto wrong = kind.valid;
            wrong[kind.wrongKey] = kind.wrongValue;
            cases.push_back({type + "_wrong_" + kind.wrongKey, wrong, kind.message});
        }
    }
    // Cases that no single type's well-formed event can produce by adding, dropping or corrupting
    // one member.
    const auto invalid = std::string("TRANSPORT_RESPONSE_INVALID");
    // "now" is taken only on a TIME_OFF error (see the accepted test's TIME_OFF with now 1234), so
    // it must reject any other code.
    cases.push_back({"error_now_with_another_code",
                     {{"type", "error"}, {"code", "PEER_LEFT"}, {"message", "m"}, {"now", 1}},
                     rejectedWith(invalid, "通信部品のエラー通知が不正です。")});
    // TIME_OFF does take "now", but only as a number; a boolean rejects it.
    cases.push_back({"error_time_off_now_true",
                     {{"type", "error"}, {"code", "TIME_OFF"}, {"message", "m"}, {"now", true}},
                     rejectedWith(invalid, "通信部品のエラー通知が不正です。")});
    // Both ports valid on their own but equal: the pair itself is checked.
    cases.push_back({"media_ready_equal_ports",
                     {{"type", "media_ready"}, {"videoPort", 5004}, {"audioPort", 5004}},
                     rejectedWith("INVALID_PORT", "映像と音声の受け口が不正です。")});
    // 65536 is one past the largest 16-bit port. The accepted test takes 1 and 65535 as the
    // bounds.
    cases.push_back({"media_ready_port_65536",
                     {{"type", "media_ready"}, {"videoPort", 65536}, {"audioPort", 5004}},
                     rejectedWith("INVALID_PORT", "映像と音声の受け口が不正です。")});
    // A missing type and a non-text type share one message, distinct from an unknown type's.
    cases.push_back({"without_type", {{"state", "registered"}}, rejectedWith(invalid, "通信部品の通知が不正です。")});
    cases.push_back({"type_not_text", {{"type", 5}}, rejectedWith(invalid, "通信部品の通知が不正です。")});
    cases.push_back({"unknown_type", {{"type", "dance"}}, rejectedWith(invalid, "未知の通信通知を受信しました。")});
    cases.push_back({"unknown_state",
                     {{"type", "status"}, {"state", "dancing"}},
                     rejectedWith(invalid, "未知の通信状態を受信しました。")});
    // "disconnected" is only acceptable once a session_ended event has classified the end.
    cases.push_back({"disconnected_before_the_end",
                     {{"type", "status"}, {"state", "disconnected"}},
                     rejectedWith(invalid, "終了分類より前に切断状態を受信しました。")});
    // Events that are well formed but not acceptable after what came before them.
    cases.push_back({"second_connected_in_the_legacy_phase",
                     status("connected"),
                     rejectedWith(invalid, "接続通知が重複しました。"),
                     {status("connected")}});
    // Without any earlier "connected" status this state is rejected. Its before list is empty, so
    // only "registered" precedes it.
    cases.push_back({"recovery_enabled_without_a_viewer", status("recovery_enabled"),
                     rejectedWith(invalid, "回復機能の開始状態が不正です。")});
    cases.push_back({"reconnecting_in_the_legacy_phase",
                     status("reconnecting"),
                     rejectedWith(invalid, "回復機能が有効ではありません。"),
                     {status("connected")}});
    // After session_ended, a well-formed control event is still refused.
    cases.push_back({"control_after_the_session_ended",
                     {{"type", "control"}, {"message", {{"type", "ping"}}}},
                     rejectedWith(invalid, "終了後に許可されない通信通知を受信しました。"),
                     {sessionEnded("peer_left", false)}});
    // One shared message covers a repeated end and an end whose "connected" disagrees with whether
    // a "connected" status was seen.
    const auto endMismatch = rejectedWith(invalid, "通信子の終了分類が重複または接続状態と不一致です。");
    cases.push_back(
        {"second_session_ended", sessionEnded("peer_left", false), endMismatch, {sessionEnded("peer_left", false)}});
    // Claims connected true with no "connected" status before it.
    cases.push_back(
        {"session_ended_claiming_a_viewer_that_never_connected", sessionEnded("peer_left", true), endMismatch});
    // Denies a connection that the earlier "connected" status established.
    cases.push_back({"session_ended_denying_the_connected_viewer",
                     sessionEnded("peer_left", false),
                     endMismatch,
                     {status("connected")}});
    return cases;
}

// Each parameter is one RejectedEventCase; the fixture supplies the fake helper, the controller,
// the probe and the login fake.
class ControllerEventRejectionTest : public ControllerFixture,
                                     public ::testing::WithParamInterface<RejectedEventCase> {};

TEST_P(ControllerEventRejectionTest, RejectsStopsAndLatches) {
    const auto& c = GetParam();
    // After the bad event, one that would sign this computer out and one that would be
    // rejected in turn: both must go unheard.
    FakeTransportScript script;
    // Every script opens with "registered"; the case's before events follow, then the event under
    // test.
    script.writeEvent(status("registered"));
    for (const auto& earlier : c.before) script.writeEvent(earlier);
    // NOT_SIGNED_IN would move the login state away from admitted, as the removed-computer test
    // shows. "dance" would replace the status with the unknown-type message. Either one being
    // handled fails the checks below.
    fake.setScript(script.writeEvent(c.event)
                       .writeEvent({{"type", "error"}, {"code", "NOT_SIGNED_IN"}, {"message", "gone"}})
                       .writeEvent({{"type", "dance"}}));
    makeReady();
    controller->listen();
    // Computed from the exact event sent, so the record-parsed messages match what the controller
    // would get parsing that same event.
    const auto expected = c.message(c.event);
    // Both conditions must hold: the helper was let go and the status shows exactly the case's
    // message, not a later event's.
    ASSERT_TRUE(waitFor([&] { return !controller->hasTransport() && controller->status().get() == expected; }))
        << "status: " << controller->status().get() << "\nexpected: " << expected;

    // The probe's flag that the listen ended on an invalid event rather than a normal end.
    EXPECT_TRUE(probe->sessionEndInvalid());
    EXPECT_FALSE(probe->wantsListening()) << "a rejection never listens again by itself";
    // Still admitted, so the NOT_SIGNED_IN written after the bad event never reached the login
    // handling.
    EXPECT_EQ(controller->loginState().get(), HostLoginState::admitted) << "an event after the rejection was heard";
    // No rearm task was scheduled either, so nothing restarts the listen later.
    EXPECT_FALSE(probe->rearmTask().valid());
    // The fake reports its own script problems here; an empty list means the helper ran its script
    // as written.
    EXPECT_TRUE(fake.failures().empty()) << fake.failures();
}

// Test names come from the case labels, so two cases with one label would clash.
INSTANTIATE_TEST_SUITE_P(Events, ControllerEventRejectionTest, ::testing::ValuesIn(rejectedEventCases()),
                         [](const auto& info) { return info.param.label; });

class ControllerEventTest : public ControllerFixture {};

// Well-formed events of the kinds that change nothing visible here are taken; the last one
// shows that everything before it was handled.
TEST_F(ControllerEventTest, TakesWellFormedEventsOfEveryKind) {
    // Each event sits at a bound it must still pass. The ports are 1 and 65535, a non-integer
    // packet count is 1.5, and TIME_OFF comes with a number "now". The final "connecting" is what
    // childSawViewer waits for.
    fake.setScript(
        FakeTransportScript()
            .writeEvent({{"type", "status"}, {"state", "registered"}})
            .writeEvent({{"type", "media_ready"}, {"videoPort", 1}, {"audioPort", 65535}})
            .writeEvent({{"type", "stats"},
                         {"videoPackets", 1.5},
                         {"audioPackets", 2},
                         {"bytesSent", 3},
                         {"localCandidateType", "host"},
                         {"remoteCandidateType", "relay"}})
            .writeEvent({{"type", "keyframe_requested"}})
            .writeEvent({{"type", "video_epoch"}, {"sourceSsrc", 7}, {"rtpTimestamp", 9}})
            .writeEvent({{"type", "error"}, {"code", "TIME_OFF"}, {"message", "m"}, {"now", 1234}})
            .writeEvent({{"type", "recovery_state_registered"}, {"epoch", 1}, {"surfaceId", 1}, {"videoSourceSsrc", 0}})
            .writeEvent({{"type", "status"}, {"state", "connecting"}}));
    makeReady();
    controller->listen();
    ASSERT_TRUE(waitFor([&] { return probe->childSawViewer(); }));
    EXPECT_FALSE(probe->sessionEndInvalid()) << controller->status().get();
    EXPECT_EQ(probe->videoPort(), 1);
    EXPECT_EQ(probe->audioPort(), 65535);
    // The TIME_OFF error, with no viewer connected, is kept as the signal loss.
    EXPECT_EQ(probe->signalLoss(), "TIME_OFF");
    // After the final "connecting" status the controller shows this looked-up text, not any error
    // message.
    EXPECT_EQ(controller->status().get(), lookup("直接接続を準備しています"));
    // Accepting all these events leaves the controller listening.
    EXPECT_TRUE(controller->listening().get());
}

TEST_F(ControllerEventTest, KeyframeRequestsReachTheRunningCapture) {
    // The helper waits for "go" so the capture can be installed before the keyframe requests are
    // written.
    fake.setScript(FakeTransportScript()
                       .writeEvent({{"type", "status"}, {"state", "registered"}})
                       .waitSignal("go")
                       .writeEvent({{"type", "keyframe_requested"}})
                       .writeEvent({{"type", "keyframe_requested"}})
                       .writeEvent({{"type", "status"}, {"state", "connecting"}}));
    makeReady();
    controller->listen();
    // The listen must be running before the capture is handed to the probe.
    ASSERT_TRUE(waitFor([&] { return controller->listening().get(); }));
    auto capture = std::make_shared<FakeVideoCapture>();
    probe->capture() = capture;
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return probe->childSawViewer(); }));
    // Two requests written, two keyframes asked of the capture; none was dropped or merged.
    EXPECT_EQ(capture->keyframes, 2);
    // Drops the probe's reference so the capture is not held past this test.
    probe->capture().reset();
}

// The helper's report that this computer was removed from the parent's list, from its line to
// the helper's exit: the computer is no longer admitted, its key is missing, the admitted
// marker is forgotten (a failure to forget is shown before the report's own message), and the
// exit that follows listens no more and shows nothing over the message.
struct RemovedCase {
    const char* label;
    // Null lets the login fake's forget succeed. Otherwise the fake throws this error when asked
    // to forget, and its message must be shown first.
    std::exception_ptr forgetError;
};

class ControllerRemovedFromEntryTest : public ControllerFixture, public ::testing::WithParamInterface<RemovedCase> {};

TEST_P(ControllerRemovedFromEntryTest, ForgetsTheAdmissionAndListensNoMore) {
    login->forgetError = GetParam().forgetError;
    // The helper stays alive until "exit-1". The checks before exitRun therefore see the report
    // handled while the helper still runs.
    fake.setScript(FakeTransportScript()
                       .writeEvent(status("registered"))
                       .writeEvent({{"type", "error"}, {"code", "NOT_SIGNED_IN"}, {"message", "gone"}})
                       .waitSignal("exit-1")
                       .exit(1));
    makeReady();
    std::vector<std::string> shown;
    // Keeps every status text in order, so the text shown just before the removal message can be
    // checked.
    auto watching = controller->status().observe([&](const std::string& text) { shown.push_back(text); });
    listenRun(1);
    // The status the report must leave, built by the same localization as a rejection.
    const auto removed = rejectionMessage(
        "NOT_SIGNED_IN", "このMacは親の端末のリストから外れました。QRを表示して追加し直してください。");
    ASSERT_TRUE(waitFor([&] { return controller->status().get() == removed; })) << controller->status().get();

    EXPECT_EQ(controller->loginState().get(), HostLoginState::notAdmitted);
    EXPECT_EQ(controller->credentialState().get(), CredentialState::missing);
    // The admitted marker is forgotten exactly once, whether or not forgetting fails.
    EXPECT_EQ(login->forgets, 1);
    EXPECT_FALSE(probe->wantsListening());
    // Unlike a rejection, this report does not drop the helper; it keeps running until its own
    // exit.
    EXPECT_TRUE(controller->hasTransport()) << "the helper ends the session itself";
    EXPECT_FALSE(probe->sessionEndInvalid());
    ASSERT_GE(shown.size(), 2u);
    if (GetParam().forgetError) {
        // The failure to forget is shown as the login message for the thrown error's code, just
        // before the removal message replaces it.
        EXPECT_EQ(shown[shown.size() - 2], HostLoginMessage::text(HostLoginMessage::code(GetParam().forgetError)));
    } else {
        // Without a failure, the text before the removal message is the waiting status the listen
        // showed.
        EXPECT_EQ(shown[shown.size() - 2], lookup("スマートフォン・タブレットの接続を待っています"));
    }

    // Lets the helper exit with status 1 and waits for the controller to read that exit.
    exitRun(1);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_FALSE(probe->wantsListening());
    EXPECT_FALSE(probe->rearmTask().valid());
    // The exit leaves the removal message in place instead of showing its own.
    EXPECT_EQ(controller->status().get(), removed);
    // With the computer no longer admitted, listen throws rather than starting a helper.
    EXPECT_THROW(controller->listen(), HostFailure) << "a removed computer cannot listen";
    EXPECT_TRUE(fake.failures().empty()) << fake.failures();
}

INSTANTIATE_TEST_SUITE_P(Forgetting, ControllerRemovedFromEntryTest,
                         ::testing::Values(RemovedCase{"forgotten", nullptr},
                                           RemovedCase{
                                               "marker_not_deleted",
                                               std::make_exception_ptr(vellicor::VellicorError("keychain", -3))}),
                         [](const auto& info) { return std::string(info.param.label); });

// The helper's errors before any session ended, as the exit after them reads them: which count
// as a lost signalling connection, the room reclaims they spend, the reset that "registered"
// makes, and the service's time that a "TIME_OFF" hands to the login service.
struct SignalLossRow {
    // Used as the test name; must be unique and a valid name part.
    const char* label = "";
    std::vector<json> events;
    // The probe's room reclaim count just before the events, as an earlier listen's exit would
    // leave it.
    std::int64_t reclaimsBefore = 0;
    // The signal loss the exit will read, or none when the events count as no loss.
    std::optional<std::string> lost;
    std::int64_t reclaimsAfter = 0;
    // The service times handed to the login fake, one for each accepted TIME_OFF.
    std::vector<std::int64_t> serverTimes = {};
    // True when the rearm backoff must be back at attempt 0 after the events.
    bool resetsBackoff = false;
};

constexpr std::int64_t kWallMillis = 1'700'000'000'000;  // the fixture's wall clock

json helperError(const char* code) { return {{"type", "error"}, {"code", code}, {"message", "m"}}; }

json timeOff(std::int64_t now) { return {{"type", "error"}, {"code", "TIME_OFF"}, {"message", "m"}, {"now", now}}; }

class ControllerSignalLossTest : public ControllerFixture, public ::testing::WithParamInterface<SignalLossRow> {};

TEST_P(ControllerSignalLossTest, RecordsWhatTheExitWillRead) {
    const auto& row = GetParam();
    // The TIME_OFF offsets below are relative to this clock, so the fixture must start it at this
    // value.
    ASSERT_EQ(wallMillis, kWallMillis);
    FakeTransportScript script;
    // Holding the events until "go" lets the probe values set after listenRun be in place before
    // any event is read.
    script.waitSignal("go");
    for (const auto& event : row.events) script.writeEvent(event);
    fake.setScript(script.writeEvent(status("connecting")));  // says that everything before it was read
    makeReady();
    listenRun(1);
    probe->roomReclaims() = row.reclaimsBefore;  // what the exit of an earlier listen left
    // Two delays taken leave the backoff at attempt 2. The last check expects 2, or 0 when
    // "registered" reset it.
    probe->rearmBackoff().nextDelay();
    probe->rearmBackoff().nextDelay();
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return probe->childSawViewer(); }));

    EXPECT_FALSE(probe->sessionEndInvalid()) << controller->status().get();
    EXPECT_EQ(probe->signalLoss(), row.lost);
    EXPECT_EQ(probe->roomReclaims(), row.reclaimsAfter);
    EXPECT_EQ(login->serverTimes, row.serverTimes);
    EXPECT_EQ(probe->rearmBackoff().attempt(), row.resetsBackoff ? 0 : 2);
}

std::vector<SignalLossRow> signalLossRows() {
    std::vector<SignalLossRow> rows;
    // A row starts from the defaults: no reclaims, no loss, no service times and no reset. change
    // edits only what differs from them.
    auto add = [&](const char* label, std::vector<json> events, auto&& change) {
        SignalLossRow row;
        row.label = label;
        row.events = std::move(events);
        change(row);
        rows.push_back(row);
    };
    add("signalling_lost_without_a_viewer", {helperError("SIGNAL_DISCONNECTED")},
        [](SignalLossRow& r) { r.lost = "SIGNAL_DISCONNECTED"; });
    add("signalling_never_reached_without_a_viewer", {helperError("SIGNAL_CONNECT_FAILED")},
        [](SignalLossRow& r) { r.lost = "SIGNAL_CONNECT_FAILED"; });
    add("recovery_backend_failed_without_a_viewer", {helperError("RECOVERY_BACKEND_FAILED")},
        [](SignalLossRow& r) { r.lost = "RECOVERY_BACKEND_FAILED"; });
    // Once "connected" was seen, any error code counts as the loss.
    add("any_code_while_a_viewer_is_connected", {status("connected"), helperError("PEER_LEFT")},
        [](SignalLossRow& r) { r.lost = "PEER_LEFT"; });
    // PEER_LEFT with no viewer records no loss and changes nothing.
    add("another_code_without_a_viewer", {helperError("PEER_LEFT")}, [](SignalLossRow&) {});
    // Starting from 2 reclaims, the three ROOM_BUSY errors end with 0 reclaims and ROOM_BUSY
    // recorded as the loss.
    add("room_busy_spends_the_reclaims_down_to_zero",
        {helperError("ROOM_BUSY"), helperError("ROOM_BUSY"), helperError("ROOM_BUSY")}, [](SignalLossRow& r) {
            r.reclaimsBefore = 2;
            r.lost = "ROOM_BUSY";
        });
    // A single ROOM_BUSY with no reclaims left records no loss.
    add("room_busy_without_reclaims", {helperError("ROOM_BUSY")}, [](SignalLossRow&) {});
    // Starts from 3 reclaims. After "registered" and one ROOM_BUSY, 0 reclaims remain, no loss is
    // recorded and the backoff is back at attempt 0.
    add("registered_resets_the_reclaims_and_the_backoff", {status("registered"), helperError("ROOM_BUSY")},
        [](SignalLossRow& r) {
            r.reclaimsBefore = 3;
            r.resetsBackoff = true;
        });
    // One hour ahead (3,600,000 ms): the service time is passed to the login fake and TIME_OFF is
    // the loss.
    add("time_off_within_the_bound_corrects_the_signing_clock", {timeOff(kWallMillis + 3'600'000)},
        [](SignalLossRow& r) {
            r.lost = "TIME_OFF";
            r.serverTimes = {kWallMillis + 3'600'000};
        });
    // Two days ahead (172,800,000 ms): still a TIME_OFF loss, but no time is passed. The accepted
    // bound lies between one hour and two days.
    add("time_off_beyond_the_bound_leaves_the_clock", {timeOff(kWallMillis + 2 * 24 * 3'600'000LL)},
        [](SignalLossRow& r) { r.lost = "TIME_OFF"; });
    // Without "now" there is no time to pass, but the code still counts as the loss.
    add("time_off_without_the_service_time", {helperError("TIME_OFF")}, [](SignalLossRow& r) { r.lost = "TIME_OFF"; });
    // With a viewer connected the loss is recorded, but even a one-second offset passes no time.
    add("time_off_with_a_viewer_leaves_the_clock", {status("connected"), timeOff(kWallMillis + 1000)},
        [](SignalLossRow& r) { r.lost = "TIME_OFF"; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Errors, ControllerSignalLossTest, ::testing::ValuesIn(signalLossRows()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quillon::testing
