// The helper's events against the controller, written by the fake transport helper (a real
// process): every event type with an extra key, a missing key and a value of the wrong kind
// is rejected with its own message, which stops the listen and silences the helper for the
// rest of it; well-formed events of every kind are taken.

#include <functional>
#include <string>
#include <vector>

#include "host/core/HostL10n.h"
#include "host/session/HostRecoveryRegistered.h"
#include "host/session/HostRecoveryVideoEpoch.h"
#include "host/session/HostSessionEnd.h"
#include "host/session/controller/ControllerFixture.h"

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
};

// One well-formed event per type, the message of its rejections, and the member to give the
// wrong kind of value.
struct RejectedEventKind {
    json valid;
    std::string wrongKey;
    json wrongValue;
    std::function<std::string(const json&)> message;
};

std::function<std::string(const json&)> rejectedWith(std::string code, std::string detail) {
    return [code, detail](const json&) { return rejectionMessage(code, detail); };
}

std::vector<RejectedEventKind> rejectedEventKinds() {
    const auto invalid = std::string("TRANSPORT_RESPONSE_INVALID");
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
    std::vector<RejectedEventCase> cases;
    for (const auto& kind : rejectedEventKinds()) {
        const auto type = kind.valid["type"].get<std::string>();
        auto extra = kind.valid;
        extra["extra"] = 1;
        cases.push_back({type + "_extra_key", extra, kind.message});
        for (const auto& [key, value] : kind.valid.items()) {
            if (key == "type") continue;
            auto missing = kind.valid;
            missing.erase(key);
            cases.push_back({type + "_without_" + key, missing, kind.message});
        }
        if (!kind.wrongKey.empty()) {
            auto wrong = kind.valid;
            wrong[kind.wrongKey] = kind.wrongValue;
            cases.push_back({type + "_wrong_" + kind.wrongKey, wrong, kind.message});
        }
    }
    const auto invalid = std::string("TRANSPORT_RESPONSE_INVALID");
    cases.push_back({"error_now_with_another_code",
                     {{"type", "error"}, {"code", "PEER_LEFT"}, {"message", "m"}, {"now", 1}},
                     rejectedWith(invalid, "通信部品のエラー通知が不正です。")});
    cases.push_back({"error_time_off_now_true",
                     {{"type", "error"}, {"code", "TIME_OFF"}, {"message", "m"}, {"now", true}},
                     rejectedWith(invalid, "通信部品のエラー通知が不正です。")});
    cases.push_back({"media_ready_equal_ports",
                     {{"type", "media_ready"}, {"videoPort", 5004}, {"audioPort", 5004}},
                     rejectedWith("INVALID_PORT", "映像と音声の受け口が不正です。")});
    cases.push_back({"media_ready_port_65536",
                     {{"type", "media_ready"}, {"videoPort", 65536}, {"audioPort", 5004}},
                     rejectedWith("INVALID_PORT", "映像と音声の受け口が不正です。")});
    cases.push_back({"without_type", {{"state", "registered"}}, rejectedWith(invalid, "通信部品の通知が不正です。")});
    cases.push_back({"type_not_text", {{"type", 5}}, rejectedWith(invalid, "通信部品の通知が不正です。")});
    cases.push_back({"unknown_type", {{"type", "dance"}}, rejectedWith(invalid, "未知の通信通知を受信しました。")});
    cases.push_back({"unknown_state",
                     {{"type", "status"}, {"state", "dancing"}},
                     rejectedWith(invalid, "未知の通信状態を受信しました。")});
    cases.push_back({"disconnected_before_the_end",
                     {{"type", "status"}, {"state", "disconnected"}},
                     rejectedWith(invalid, "終了分類より前に切断状態を受信しました。")});
    return cases;
}

class ControllerEventRejectionTest : public ControllerFixture,
                                     public ::testing::WithParamInterface<RejectedEventCase> {};

TEST_P(ControllerEventRejectionTest, RejectsStopsAndLatches) {
    const auto& c = GetParam();
    // After the bad event, one that would sign this computer out and one that would be
    // rejected in turn: both must go unheard.
    fake.setScript(FakeTransportScript()
                       .writeEvent({{"type", "status"}, {"state", "registered"}})
                       .writeEvent(c.event)
                       .writeEvent({{"type", "error"}, {"code", "NOT_SIGNED_IN"}, {"message", "gone"}})
                       .writeEvent({{"type", "dance"}}));
    makeReady();
    controller->listen();
    const auto expected = c.message(c.event);
    ASSERT_TRUE(waitFor([&] { return !controller->hasTransport() && controller->status().get() == expected; }))
        << "status: " << controller->status().get() << "\nexpected: " << expected;

    EXPECT_TRUE(probe->sessionEndInvalid());
    EXPECT_FALSE(probe->wantsListening()) << "a rejection never listens again by itself";
    EXPECT_EQ(controller->loginState().get(), HostLoginState::admitted) << "an event after the rejection was heard";
    EXPECT_FALSE(probe->rearmTask().valid());
    EXPECT_TRUE(fake.failures().empty()) << fake.failures();
}

INSTANTIATE_TEST_SUITE_P(Events, ControllerEventRejectionTest, ::testing::ValuesIn(rejectedEventCases()),
                         [](const auto& info) { return info.param.label; });

class ControllerEventTest : public ControllerFixture {};

// Well-formed events of the kinds that change nothing visible here are taken; the last one
// shows that everything before it was handled.
TEST_F(ControllerEventTest, TakesWellFormedEventsOfEveryKind) {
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
    EXPECT_EQ(probe->signalLoss(), "TIME_OFF");
    EXPECT_EQ(controller->status().get(), lookup("直接接続を準備しています"));
    EXPECT_TRUE(controller->listening().get());
}

TEST_F(ControllerEventTest, KeyframeRequestsReachTheRunningCapture) {
    fake.setScript(FakeTransportScript()
                       .writeEvent({{"type", "status"}, {"state", "registered"}})
                       .waitSignal("go")
                       .writeEvent({{"type", "keyframe_requested"}})
                       .writeEvent({{"type", "keyframe_requested"}})
                       .writeEvent({{"type", "status"}, {"state", "connecting"}}));
    makeReady();
    controller->listen();
    ASSERT_TRUE(waitFor([&] { return controller->listening().get(); }));
    auto capture = std::make_shared<FakeVideoCapture>();
    probe->capture() = capture;
    fake.signal("go");
    ASSERT_TRUE(waitFor([&] { return probe->childSawViewer(); }));
    EXPECT_EQ(capture->keyframes, 2);
    probe->capture().reset();
}

}  // namespace
}  // namespace quillon::testing
