/*
 * Tests that HostSessionEnd maps each end reason to and from its exact raw text, and that it
 * builds from a session_ended event only when the event has exactly a type, a reason and a boolean
 * connected. Also tests that HostEndFollowup, built from such an end, accepts status and error
 * follow-ups only in the order the reason requires. Every refusal is seen through failureOf as a
 * HostFailure with code TRANSPORT_RESPONSE_INVALID and one of three detail texts. A refused step
 * must leave the follow-up's phase unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/core/FailureChecks.h"
#include "host/core/HostFailure.h"
#include "host/session/HostEndFollowup.h"
#include "host/session/HostSessionEnd.h"

namespace quillon {
namespace {

using Reason = HostSessionEnd::Reason;
using Phase = HostEndFollowup::Phase;

// Expected diagnostic details: one for a malformed end event, one for a status out of order, one
// for an error out of order.
constexpr const char* kEndInvalid = "通信子の終了分類が不正です。";
constexpr const char* kStatusOrder = "通信子の終了分類と状態の順序が一致しません。";
constexpr const char* kErrorOrder = "通信子の終了分類とエラーの順序が一致しません。";

using testing::failureOf;

// kAllReasons must list the reasons in the same order as `expected`, index by index, since both
// directions of the mapping are checked against the same position.
TEST(HostSessionEnd, RawValuesRoundTripExactly) {
    const std::vector<std::string> expected = {"control_closed", "peer_disconnected", "peer_failed",     "peer_closed",
                                               "rtcp_closed",    "peer_left",         "session_replaced"};
    ASSERT_EQ(HostSessionEnd::kAllReasons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Reason reason = HostSessionEnd::kAllReasons[i];
        EXPECT_EQ(HostSessionEnd::rawValue(reason), expected[i]);
        EXPECT_EQ(HostSessionEnd::reasonFrom(expected[i]), reason);
    }
    // reasonFrom matches only the exact text: a change of case, a trailing space, a hyphen or an
    // empty string each give nullopt.
    for (const char* text : {"PEER_LEFT", "peer_left ", "", "peer-left", "Peer_left"}) {
        EXPECT_EQ(HostSessionEnd::reasonFrom(text), std::nullopt) << text;
    }
}

// Each reason crossed with both values of connected, 14 events in all, must equal the end built
// directly from the same pair.
TEST(HostSessionEnd, ParsesEveryReasonWithItsFlag) {
    for (Reason reason : HostSessionEnd::kAllReasons) {
        for (bool connected : {true, false}) {
            nlohmann::json event{
                {"type", "session_ended"}, {"reason", HostSessionEnd::rawValue(reason)}, {"connected", connected}};
            const HostSessionEnd end(event);
            EXPECT_EQ(end, HostSessionEnd(reason, connected)) << event.dump();
        }
    }
}

// Each text differs from a valid event in one way: an extra key, a missing key, a non-boolean
// connected, a wrong reason, a wrong or non-string type, or an array instead of an object.
TEST(HostSessionEnd, RefusesAnythingButTheExactShape) {
    const char* refused[] = {
        R"({"type":"session_ended","reason":"peer_left","connected":true,"extra":1})",
        R"({"type":"session_ended","reason":"peer_left"})",
        R"({"type":"session_ended","connected":true})",
        R"({"reason":"peer_left","connected":true})",
        R"({"type":"session_ended","reason":"peer_left","connected":1})",
        R"({"type":"session_ended","reason":"peer_left","connected":0})",
        R"({"type":"session_ended","reason":"peer_left","connected":"true"})",
        R"({"type":"session_ended","reason":"peer_left","connected":null})",
        R"({"type":"session_ended","reason":"PEER_LEFT","connected":true})",
        R"({"type":"session_ended","reason":5,"connected":true})",
        R"({"type":"session_end","reason":"peer_left","connected":true})",
        R"({"type":["session_ended"],"reason":"peer_left","connected":true})",
        R"(["session_ended","peer_left",true])",
    };
    for (const char* text : refused) {
        // Constructing from the parsed value is the whole check; failureOf returns the HostFailure
        // the lambda threw, if any.
        const auto failure = failureOf([&] { HostSessionEnd end(nlohmann::json::parse(text)); });
        ASSERT_TRUE(failure) << text;
        EXPECT_EQ(failure->code(), "TRANSPORT_RESPONSE_INVALID") << text;
        EXPECT_EQ(failure->diagnosticDetail(), kEndInvalid) << text;
    }
}

// One follow-up event and what it must do.
struct Step {
    // Chooses whether the step is fed to receiveStatus or receiveError.
    enum Kind { status, error } kind;
    std::string text;
    const char* refusedWith;  // nullptr when accepted
};

struct FollowupCase {
    Reason reason;
    std::vector<Step> steps;
    // Whether complete() holds after every step has run, refused steps included.
    bool completeAtEnd;
};

// Only peerLeft begins in the error phase; every other reason expects a status first.
TEST(HostEndFollowup, StartsAtErrorOnlyForAPeerThatLeft) {
    for (Reason reason : HostSessionEnd::kAllReasons) {
        const HostEndFollowup followup(HostSessionEnd(reason, true));
        EXPECT_EQ(followup.phase(), reason == Reason::peerLeft ? Phase::error : Phase::status)
            << HostSessionEnd::rawValue(reason);
    }
}

// Traced example: for sessionReplaced, an error first is refused, then "disconnected" is refused,
// "session_replaced" is accepted, and the follow-up is complete, so the last error is refused. For
// rtcpClosed, only RTCP_READ_FAILED is accepted after the status. For peerClosed it is refused,
// and the case ends incomplete.
TEST(HostEndFollowup, AcceptsOnlyTheRequiredSequence) {
    const std::vector<FollowupCase> cases = {
        {Reason::peerLeft, {{Step::error, "PEER_LEFT", nullptr}}, true},
        {Reason::peerLeft, {{Step::status, "disconnected", kStatusOrder}, {Step::error, "PEER_LEFT", nullptr}}, true},
        {Reason::peerLeft, {{Step::error, "PEER_DISCONNECTED", kErrorOrder}}, false},
        {Reason::sessionReplaced, {{Step::status, "session_replaced", nullptr}}, true},
        {Reason::sessionReplaced,
         {{Step::error, "PEER_DISCONNECTED", kErrorOrder},
          {Step::status, "disconnected", kStatusOrder},
          {Step::status, "session_replaced", nullptr},
          {Step::error, "PEER_DISCONNECTED", kErrorOrder}},
         true},
        {Reason::rtcpClosed,
         {{Step::status, "disconnected", nullptr},
          {Step::error, "PEER_DISCONNECTED", kErrorOrder},
          {Step::error, "RTCP_READ_FAILED", nullptr}},
         true},
        {Reason::controlClosed,
         {{Step::error, "PEER_DISCONNECTED", kErrorOrder},
          {Step::status, "disconnected", nullptr},
          {Step::error, "PEER_DISCONNECTED", nullptr}},
         true},
        {Reason::peerDisconnected,
         {{Step::status, "disconnected", nullptr}, {Step::error, "PEER_DISCONNECTED", nullptr}},
         true},
        {Reason::peerFailed,
         {{Step::status, "disconnected", nullptr}, {Step::error, "PEER_DISCONNECTED", nullptr}},
         true},
        {Reason::peerClosed,
         {{Step::status, "disconnected", nullptr}, {Step::error, "RTCP_READ_FAILED", kErrorOrder}},
         false},
        // Texts are compared exactly.
        {Reason::peerClosed,
         {{Step::status, "Disconnected", kStatusOrder},
          {Step::status, "disconnected ", kStatusOrder},
          {Step::status, "session_replaced", kStatusOrder},
          {Step::status, "disconnected", nullptr},
          {Step::error, "peer_disconnected", kErrorOrder}},
         false},
        // Once complete, nothing more is accepted, not even a repeat.
        {Reason::peerFailed,
         {{Step::status, "disconnected", nullptr},
          {Step::error, "PEER_DISCONNECTED", nullptr},
          {Step::status, "disconnected", kStatusOrder},
          {Step::error, "PEER_DISCONNECTED", kErrorOrder}},
         true},
        {Reason::peerLeft, {{Step::error, "PEER_LEFT", nullptr}, {Step::error, "PEER_LEFT", kErrorOrder}}, true},
    };
    for (const auto& c : cases) {
        HostEndFollowup followup(HostSessionEnd(c.reason, false));
        for (const auto& step : c.steps) {
            const auto label = std::string(HostSessionEnd::rawValue(c.reason)) + " / " + step.text;
            // Captured so that a refused step can be shown to leave the phase where it was.
            const Phase before = followup.phase();
            const auto failure = failureOf([&] {
                if (step.kind == Step::status) {
                    followup.receiveStatus(step.text);
                } else {
                    followup.receiveError(step.text);
                }
            });
            if (step.refusedWith == nullptr) {
                EXPECT_FALSE(failure) << label;
            } else {
                // ASSERT rather than EXPECT, because the lines below dereference `failure`.
                ASSERT_TRUE(failure) << label;
                EXPECT_EQ(failure->code(), "TRANSPORT_RESPONSE_INVALID") << label;
                EXPECT_EQ(failure->diagnosticDetail(), step.refusedWith) << label;
                EXPECT_EQ(followup.phase(), before) << label;
            }
        }
        // Also checked where the last step was refused, as in the peerLeft case with
        // PEER_DISCONNECTED, which stays incomplete.
        EXPECT_EQ(followup.complete(), c.completeAtEnd) << HostSessionEnd::rawValue(c.reason);
    }
}

}  // namespace
}  // namespace quillon
