/*
 * Checks the wire form of recovery records: the JSON lines built from a HostRecoveryEpoch, the
 * integer reader, and the parsing of the helper's recovery_video_epoch and
 * recovery_state_registered events. Each refusal must carry the code TRANSPORT_RESPONSE_INVALID
 * and one of the details below. Each refusal table edits one member of a valid event through a
 * small helper and pins which check fails first. Phase equality is checked last.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/core/FailureChecks.h"
#include "host/core/HostFailure.h"
#include "host/session/HostRecoveryEpoch.h"
#include "host/session/HostRecoveryPhase.h"
#include "host/session/HostRecoveryRegistered.h"
#include "host/session/HostRecoveryVideoEpoch.h"

namespace quillon {
namespace {

// These are the diagnostic details a refusal must carry. The first is for a malformed video-epoch
// event and the second for a malformed registered event. The third is for an epoch or surface id
// out of range in either event, and the fourth for a commit whose timestamp does not match its
// video.
constexpr const char* kVideoNotice = "回復映像の通知が不正です。";
constexpr const char* kRegisteredNotice = "回復媒体の登録通知が不正です。";
constexpr const char* kGeneration = "回復世代または画面番号が不正です。";
constexpr const char* kCommitTime = "回復映像の時刻が不正です。";

using testing::failureOf;

// The dump lists keys alphabetically because nlohmann::json's default object keeps them sorted,
// and videoSourceSsrc is written even when it is 0. The second case uses the largest epoch and the
// largest 32-bit source.
TEST(HostRecoveryEpoch, StateLineHasFourSortedKeysEvenWithoutVideo) {
    EXPECT_EQ((HostRecoveryEpoch{3, 7, 0}.stateMessage().dump()),
              R"({"epoch":3,"surfaceId":7,"type":"recovery_state","videoSourceSsrc":0})");
    EXPECT_EQ((HostRecoveryEpoch{HostRecoveryEpoch::kMaxNumber, 1, 4294967295u}.stateMessage().dump()),
              R"({"epoch":9007199254740991,"surfaceId":1,"type":"recovery_state","videoSourceSsrc":4294967295})");
}

TEST(HostRecoveryEpoch, CommitLineNeedsATimestampExactlyWhenThereIsVideo) {
    struct Case {
        std::uint32_t ssrc;
        std::optional<std::uint32_t> timestamp;
        const char* line;  // nullptr: refused
    };
    // A timestamp must be present exactly when the source is nonzero. Source 0 with timestamp 0 is
    // still refused, so presence counts rather than value, and both 0 and 4294967295 pass when a
    // source is set.
    const Case cases[] = {
        {0, std::nullopt, R"({"epoch":2,"surfaceId":9,"type":"recovery_commit","videoSourceSsrc":0})"},
        {5, 0u, R"({"epoch":2,"surfaceId":9,"type":"recovery_commit","videoSourceSsrc":5,"videoTimestamp":0})"},
        {5, 4294967295u,
         R"({"epoch":2,"surfaceId":9,"type":"recovery_commit","videoSourceSsrc":5,"videoTimestamp":4294967295})"},
        {5, std::nullopt, nullptr},
        {0, 1u, nullptr},
        {0, 0u, nullptr},
    };
    for (const auto& c : cases) {
        const HostRecoveryEpoch epoch{2, 9, c.ssrc};
        std::optional<nlohmann::json> line;
        // failureOf catches the refusal thrown by commitMessage, so for a refused case the line
        // stays empty and only the failure is set.
        const auto failure = failureOf([&] { line = epoch.commitMessage(c.timestamp); });
        if (c.line) {
            ASSERT_TRUE(line) << c.ssrc;
            EXPECT_EQ(line->dump(), c.line);
        } else {
            ASSERT_TRUE(failure) << c.ssrc;
            EXPECT_EQ(failure->code(), "TRANSPORT_RESPONSE_INVALID");
            EXPECT_EQ(failure->diagnosticDetail(), kCommitTime);
        }
    }
}

TEST(HostRecoveryVideoEpoch, IntegerReaderTakesOnlyWholeJsonNumbers) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    // Only JSON integers within int64 pass. nlohmann parses 3.0 and 1e2 as floating-point and
    // 9223372036854775808 as unsigned, so each is refused, as are booleans, null, strings and
    // arrays.
    const Case cases[] = {
        {"0", 0},
        {"-4", -4},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // beyond signed 64 bits
        {"3.0", std::nullopt},
        {"2.5", std::nullopt},
        {"1e2", std::nullopt},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"null", std::nullopt},
        {"\"3\"", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.json);
        EXPECT_EQ(HostRecoveryVideoEpoch::integer(&value), c.expected) << c.json;
    }
    // A null pointer yields no value instead of a failure.
    EXPECT_EQ(HostRecoveryVideoEpoch::integer(nullptr), std::nullopt);
}

// A valid event with one member replaced (or removed when `value` is empty, or added).
std::string videoEpoch(const std::string& key = "", const std::string& value = "") {
    // Every member of this base is valid, so an edited case fails only through the member it
    // changes.
    nlohmann::json event = nlohmann::json::parse(
        R"({"type":"recovery_video_epoch","epoch":4,"surfaceId":6,"sourceSsrc":77,"rtpTimestamp":1000})");
    if (!key.empty()) {
        // An empty value removes the key, and a key absent from the base is added by the
        // assignment below.
        if (value.empty()) {
            event.erase(key);
        } else {
            event[key] = nlohmann::json::parse(value);
        }
    }
    return event.dump();
}

TEST(HostRecoveryVideoEpoch, ParsesAValidEvent) {
    const HostRecoveryVideoEpoch parsed(nlohmann::json::parse(videoEpoch()));
    // The constructor takes epoch, surface id, source and RTP timestamp in that order, matching
    // the base event; the edges of each 32-bit field and the largest epoch all parse.
    EXPECT_EQ(parsed, HostRecoveryVideoEpoch(4, 6, 77, 1000));
    EXPECT_EQ(HostRecoveryVideoEpoch(nlohmann::json::parse(videoEpoch("rtpTimestamp", "0"))).rtpTimestamp, 0u);
    EXPECT_EQ(HostRecoveryVideoEpoch(nlohmann::json::parse(videoEpoch("rtpTimestamp", "4294967295"))).rtpTimestamp,
              4294967295u);
    EXPECT_EQ(HostRecoveryVideoEpoch(nlohmann::json::parse(videoEpoch("sourceSsrc", "4294967295"))).sourceSSRC,
              4294967295u);
    EXPECT_EQ(HostRecoveryVideoEpoch(nlohmann::json::parse(videoEpoch("epoch", "9007199254740991"))).epoch,
              HostRecoveryEpoch::kMaxNumber);
}

TEST(HostRecoveryVideoEpoch, RefusesWithTheDetailOfTheFirstFailedCheck) {
    struct Case {
        std::string event;
        const char* detail;
    };
    // This event fails two checks at once, with both a zero source and a zero epoch.
    auto both = nlohmann::json::parse(videoEpoch());
    both["sourceSsrc"] = 0;
    both["epoch"] = 0;
    // Faults of shape, type or 32-bit range give the notice detail, including a source of 0 or
    // 4294967296. An epoch or surface id that is zero, negative or above 9007199254740991 gives
    // the generation detail.
    const std::vector<Case> cases = {
        {videoEpoch("extra", "1"), kVideoNotice},
        {videoEpoch("rtpTimestamp"), kVideoNotice},
        {videoEpoch("type", "\"recovery_video\""), kVideoNotice},
        {videoEpoch("epoch", "2.0"), kVideoNotice},
        {videoEpoch("epoch", "true"), kVideoNotice},
        {videoEpoch("surfaceId", "\"6\""), kVideoNotice},
        {videoEpoch("sourceSsrc", "0"), kVideoNotice},
        {videoEpoch("sourceSsrc", "4294967296"), kVideoNotice},
        {videoEpoch("rtpTimestamp", "4294967296"), kVideoNotice},
        {videoEpoch("rtpTimestamp", "-1"), kVideoNotice},
        {videoEpoch("epoch", "9007199254740992"), kGeneration},
        {videoEpoch("epoch", "0"), kGeneration},
        {videoEpoch("surfaceId", "0"), kGeneration},
        {videoEpoch("surfaceId", "-3"), kGeneration},
        {both.dump(), kVideoNotice},  // the 32-bit ranges are checked first
        {"[]", kVideoNotice},
    };
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { HostRecoveryVideoEpoch parsed(nlohmann::json::parse(c.event)); });
        ASSERT_TRUE(failure) << c.event;
        EXPECT_EQ(failure->code(), "TRANSPORT_RESPONSE_INVALID") << c.event;
        EXPECT_EQ(failure->diagnosticDetail(), c.detail) << c.event;
    }
}

// Builds the registered event the same way as videoEpoch: one member is replaced, removed or
// added.
std::string registered(const std::string& key = "", const std::string& value = "") {
    nlohmann::json event =
        nlohmann::json::parse(R"({"type":"recovery_state_registered","epoch":2,"surfaceId":3,"videoSourceSsrc":0})");
    if (!key.empty()) {
        if (value.empty()) {
            event.erase(key);
        } else {
            event[key] = nlohmann::json::parse(value);
        }
    }
    return event.dump();
}

// Unlike in the video-epoch event, a zero source is accepted here, and the record holds epoch,
// surface id and source in that order.
TEST(HostRecoveryRegistered, AcceptsAGenerationWithoutVideo) {
    const HostRecoveryRegistered parsed(nlohmann::json::parse(registered()));
    EXPECT_EQ(parsed.record(), (HostRecoveryEpoch{2, 3, 0}));
    EXPECT_EQ(
        HostRecoveryRegistered(nlohmann::json::parse(registered("videoSourceSsrc", "4294967295"))).videoSourceSSRC,
        4294967295u);
}

TEST(HostRecoveryRegistered, RefusesWithTheDetailOfTheFirstFailedCheck) {
    struct Case {
        std::string event;
        const char* detail;
    };
    // A missing, negative, fractional or over-32-bit source and a non-integer epoch all give the
    // registered-notice detail. A zero epoch or a surface id of 9007199254740992 gives the
    // generation detail.
    const std::vector<Case> cases = {
        {registered("extra", "null"), kRegisteredNotice},
        {registered("videoSourceSsrc"), kRegisteredNotice},
        {registered("type", "\"recovery_video_epoch\""), kRegisteredNotice},
        {registered("videoSourceSsrc", "-1"), kRegisteredNotice},
        {registered("videoSourceSsrc", "4294967296"), kRegisteredNotice},
        {registered("videoSourceSsrc", "1.5"), kRegisteredNotice},
        {registered("epoch", "false"), kRegisteredNotice},
        {registered("epoch", "0"), kGeneration},
        {registered("surfaceId", "9007199254740992"), kGeneration},
    };
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { HostRecoveryRegistered parsed(nlohmann::json::parse(c.event)); });
        ASSERT_TRUE(failure) << c.event;
        EXPECT_EQ(failure->code(), "TRANSPORT_RESPONSE_INVALID") << c.event;
        EXPECT_EQ(failure->diagnosticDetail(), c.detail) << c.event;
    }
}

// Phases compare by kind and epoch together, so two epochs that differ only in source keep their
// phases apart. The default phase is legacy, and cleaning carries no epoch.
TEST(HostRecoveryPhase, EqualOnlyForTheSameKindAndGeneration) {
    const HostRecoveryEpoch a{1, 2, 3}, b{1, 2, 4};
    EXPECT_EQ(HostRecoveryPhase(), HostRecoveryPhase::legacy());
    EXPECT_EQ(HostRecoveryPhase::legacy().kind(), HostRecoveryPhase::Kind::legacy);
    EXPECT_EQ(HostRecoveryPhase::registering(a), HostRecoveryPhase::registering(a));
    EXPECT_NE(HostRecoveryPhase::registering(a), HostRecoveryPhase::registering(b));
    EXPECT_NE(HostRecoveryPhase::registering(a), HostRecoveryPhase::starting(a));
    EXPECT_NE(HostRecoveryPhase::cleaning(), HostRecoveryPhase::waitingForConnected());
    EXPECT_TRUE(HostRecoveryPhase::awaitingVideo(a).is(HostRecoveryPhase::Kind::awaitingVideo, a));
    EXPECT_FALSE(HostRecoveryPhase::awaitingVideo(a).is(HostRecoveryPhase::Kind::awaitingVideo, b));
    EXPECT_FALSE(HostRecoveryPhase::cleaning().epoch().has_value());
    EXPECT_EQ(HostRecoveryPhase::resumed(b).epoch(), b);
}

}  // namespace
}  // namespace quillon
