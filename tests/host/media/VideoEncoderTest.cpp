/*
 * Tests the H.264 video encoder against a fake compression library and a recording RTP sender.
 * Creation makes a session, applies six properties and prepares it. encode hands image frames to
 * the session. The session's output callback returns samples of length-prefixed NAL units, which
 * the encoder sends as RTP with a 90 kHz timestamp, with SPS and PPS first on sync frames.
 * Failures inside encode are thrown, while failures inside the output callback go to the
 * setOnFailure hook, or are dropped if none is set. completeAndInvalidate and destruction flush
 * pending frames before the session is torn down.
 */
#include "host/media/VideoEncoder.h"

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"
#include "support/media/FakeH264Compression.h"
#include "support/media/RecordingRTPSender.h"

namespace quillon {
namespace {

using testing::FakeCompression;
using testing::FakeSession;
using testing::RecordingRTPSender;
using Property = H264CompressionSession::Property;
using namespace std::chrono_literals;

// Bytes that stand for one encoded frame: units behind 4-byte big-endian lengths.
std::vector<std::uint8_t> lengthPrefixed(const std::vector<std::vector<std::uint8_t>>& units) {
    std::vector<std::uint8_t> out;
    for (const auto& u : units) {
        // For example, a 4-byte unit is written as 00 00 00 04 followed by its four bytes.
        const auto n = static_cast<std::uint32_t>(u.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The header bytes give NAL types 7 (SPS), 8 (PPS), 5, 5 and 1, so the two slices are sync-frame
// slices and kP is not.
const std::vector<std::uint8_t> kSPS = {0x67, 0x42, 0xC0, 0x1F};
const std::vector<std::uint8_t> kPPS = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<std::uint8_t> kSlice1 = {0x65, 1, 2, 3};
const std::vector<std::uint8_t> kSlice2 = {0x65, 4, 5};
const std::vector<std::uint8_t> kP = {0x41, 9, 9};

// Keeps a raw pointer to the sender after ownership moves into the encoder. The pointer stays
// valid only while encoder lives, and the hook stores each reported failure as a (code, detail)
// pair.
struct EncoderFixture {
    EncoderFixture() {
        auto owned = std::make_unique<RecordingRTPSender>();
        sender = owned.get();
        encoder = std::make_unique<VideoEncoder>(std::move(owned), 640, 360, 3'000'000, 30, codec);
        encoder->setOnFailure([this](const HostFailure& f) { failures.push_back({f.code(), f.diagnosticDetail()}); });
    }

    // codec.last is the most recently created fake session.
    FakeSession& session() { return *codec.last; }

    // Acts as the session delivering one encoded sample. sync is inverted into notSync, and the
    // default parameter sets are kSPS then kPPS.
    void output(const std::vector<std::uint8_t>& data, bool sync, std::chrono::nanoseconds time = 0ns,
                std::vector<std::span<const std::uint8_t>> parameterSets = {kSPS, kPPS}) {
        EncodedVideoSample sample;
        sample.data = std::span<const std::uint8_t>(data);
        sample.notSync = !sync;
        sample.presentationTime = time;
        sample.parameterSets = std::move(parameterSets);
        session().output(H264CompressionResult::ok, &sample);
    }

    std::vector<std::vector<std::uint8_t>> sentPayloads() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& p : sender->packets()) out.push_back(p.payload);
        return out;
    }

    FakeCompression codec;
    RecordingRTPSender* sender = nullptr;
    std::unique_ptr<VideoEncoder> encoder;
    std::vector<std::pair<std::string, std::string>> failures;
};

VideoFrame imageFrame(std::chrono::nanoseconds time = 0ns) {
    static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
    // 64 bytes per row is 16 pixels of 4 bytes each.
    return VideoFrame{16, 16, 64, pixels, time};
}

TEST(VideoEncoderTest, CreationAppliesTheSixPropertiesInOrderThenPrepares) {
    FakeCompression codec;
    VideoEncoder encoder(std::make_unique<RecordingRTPSender>(), 1280, 720, 8'000'000, 60, codec);
    EXPECT_EQ(codec.requestedWidth, 1280);
    EXPECT_EQ(codec.requestedHeight, 720);
    const std::vector<std::pair<Property, std::int64_t>> expected = {
        {Property::realTime, 1},
        {Property::allowFrameReordering, 0},
        {Property::profileLevel, H264CompressionSession::kConstrainedBaselineAutoLevel},
        {Property::averageBitRate, 8'000'000},
        {Property::expectedFrameRate, 60},
        {Property::maxKeyFrameInterval, 60},
    };
    // maxKeyFrameInterval is given the frame rate, here 60.
    EXPECT_EQ(codec.log.properties, expected);
    EXPECT_EQ(codec.log.prepared, 1);
    EXPECT_TRUE(encoder.hasSession());
    EXPECT_EQ(encoder.sender().payloadType(), 96);
}

struct CreationCase {
    const char* name;
    std::function<void(FakeCompression&)> arrange;
    std::string detail;
    int invalidated;
    std::size_t propertiesTried;
};

TEST(VideoEncoderTest, CreationFailuresAreEncoderUnavailable) {
    // When a session exists but a property or prepare fails, the session is invalidated once and
    // all six properties have still been tried. When creation fails, nothing is set. The session's
    // status number appears in the detail text.
    const CreationCase cases[] = {
        {"create result", [](FakeCompression& c) { c.createResult = H264CompressionResult::badSize; },
         "H.264圧縮器を作成できませんでした（-1008）。", 0, 0},
        {"no session", [](FakeCompression& c) { c.giveNoSession = true; }, "H.264圧縮器を作成できませんでした（0）。",
         0, 0},
        // A rejected property still lets the rest be tried before the session is given up.
        {"first property", [](FakeCompression& c) { c.rejectProperty = Property::realTime; },
         "H.264の必須設定を適用できませんでした。", 1, 6},
        {"bit rate", [](FakeCompression& c) { c.rejectProperty = Property::averageBitRate; },
         "H.264の必須設定を適用できませんでした。", 1, 6},
        {"prepare", [](FakeCompression& c) { c.prepareResult = H264CompressionResult::encoderUnavailable; },
         "H.264圧縮器を準備できませんでした。", 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCompression codec;
        c.arrange(codec);
        try {
            VideoEncoder encoder(std::make_unique<RecordingRTPSender>(), 640, 360, 3'000'000, 30, codec);
            ADD_FAILURE() << "created";
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), "VIDEO_ENCODER_UNAVAILABLE");
            EXPECT_EQ(failure.diagnosticDetail(), c.detail);
        }
        EXPECT_EQ(codec.log.invalidated, c.invalidated);
        EXPECT_EQ(codec.log.properties.size(), c.propertiesTried);
        // destroyed is checked only when a session was actually created.
        if (codec.last != nullptr) {
            EXPECT_EQ(codec.log.destroyed, 1);
        }
    }
}

TEST(VideoEncoderTest, AForcedKeyframeIsAskedForOnceAndClearedEvenWhenEncodingFails) {
    EncoderFixture f;
    f.encoder->setForceKeyframe(true);
    f.session().encodeResult = H264CompressionResult::encodeFailed;
    EXPECT_THROW(f.encoder->encode(imageFrame()), HostFailure);
    f.session().encodeResult = H264CompressionResult::ok;
    f.encoder->encode(imageFrame());
    f.encoder->setForceKeyframe(true);
    f.encoder->encode(imageFrame());
    f.encoder->encode(imageFrame());
    // The failed first encode still logged true. The flag is cleared by that attempt, so the retry
    // logs false until the flag is set again.
    EXPECT_EQ(f.session().log.forcedFrames, (std::vector<bool>{true, false, true, false}));
}

TEST(VideoEncoderTest, ARefusedFrameFailsWithItsStatus) {
    EncoderFixture f;
    // The refused frame's status number appears in the thrown detail.
    f.session().encodeResult = H264CompressionResult::conversionFailed;
    try {
        f.encoder->encode(imageFrame());
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "VIDEO_ENCODE_FAILED");
        EXPECT_EQ(failure.diagnosticDetail(), "映像を圧縮できませんでした（-1006）。");
    }
    EXPECT_TRUE(f.failures.empty());  // thrown, not reported
}

TEST(VideoEncoderTest, FramesWithoutAnImageOrWithoutSessionAreIgnored) {
    EncoderFixture f;
    f.encoder->setForceKeyframe(true);
    // A frame with no image never reaches the session and keeps the keyframe request.
    f.encoder->encode(VideoFrame{});
    EXPECT_TRUE(f.session().log.forcedFrames.empty());
    EXPECT_TRUE(f.encoder->forceKeyframe());  // kept for the next real frame

    auto& log = f.codec.log;
    f.encoder->completeAndInvalidate();
    EXPECT_EQ(log.completed, 1);
    EXPECT_EQ(log.invalidated, 1);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_FALSE(f.encoder->hasSession());
    EXPECT_NO_THROW(f.encoder->encode(imageFrame()));
    EXPECT_TRUE(f.failures.empty());
    f.encoder->completeAndInvalidate();  // a second stop does nothing
    EXPECT_EQ(log.completed, 1);
}

// 1500 ms at 90 kHz is 135000 ticks. All four packets share it, and only the last slice carries
// the marker.
TEST(VideoEncoderTest, ASyncFrameSendsParameterSetsThenUnitsWithTheMarkerOnTheLast) {
    EncoderFixture f;
    const auto data = lengthPrefixed({kSlice1, kSlice2});
    f.output(data, true, 1500ms);
    const auto packets = f.sender->packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(f.sentPayloads(), (std::vector<std::vector<std::uint8_t>>{kSPS, kPPS, kSlice1, kSlice2}));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].timestamp, 135000u);
        EXPECT_EQ(packets[i].marker, i == 3);
    }
    EXPECT_TRUE(f.failures.empty());
}

TEST(VideoEncoderTest, ANonSyncFrameSendsOnlyItsUnits) {
    EncoderFixture f;
    const auto data = lengthPrefixed({kP});
    // 2 s at 90 kHz is 180000 ticks.
    f.output(data, false, 2s, {});  // parameter sets are not needed and not read
    const auto packets = f.sender->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload, kP);
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].timestamp, 180000u);
    EXPECT_TRUE(f.failures.empty());
}

TEST(VideoEncoderTest, EmptyEncodedDataSendsNothingOfItsOwn) {
    EncoderFixture f;
    const std::vector<std::uint8_t> empty;
    f.output(empty, false);
    EXPECT_TRUE(f.sender->datagrams.empty());
    EXPECT_TRUE(f.failures.empty());
}

TEST(VideoEncoderTest, RtpTimestampIsTruncatedNinetyKilohertzModuloTwoToThe32) {
    // Ticks are nanoseconds × 90000 / 10^9, cut toward zero and reduced modulo 2^32. 47722 s is
    // 4294980000 ticks, minus 2^32 leaves 12704, and -1 tick wraps to 0xFFFFFFFF.
    const std::pair<std::chrono::nanoseconds, std::uint32_t> cases[] = {
        {0ns, 0u},
        {1500ms, 135000u},
        {11111ns, 0u},  // 0.99 tick
        {11112ns, 1u},  // 1.00008 ticks
        {1s + 11112ns, 90001u},
        {std::chrono::seconds(47722), 12704u},  // 4 294 980 000 ticks wrap past 2^32
        {-11112ns, 0xFFFFFFFFu},                // -1 tick
        {-11111ns, 0u},                         // -0.99 truncates toward zero
    };
    for (const auto& [time, expected] : cases) {
        EXPECT_EQ(VideoEncoder::rtpTimestamp(time), expected) << time.count();
    }
}

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string detail;
};

TEST(VideoEncoderTest, MalformedFramesSendNoUnitAndAreReported) {
    // Adds 1 or 3 zero bytes, too few to hold another 4-byte length.
    auto withTail = [](std::vector<std::uint8_t> d, std::size_t extra) {
        d.insert(d.end(), extra, 0);
        return d;
    };
    const MalformedCase cases[] = {
        {"1 stray byte", withTail(lengthPrefixed({kSlice1}), 1), "H.264データが途中で切れています。"},
        {"3 stray bytes", withTail(lengthPrefixed({kSlice1}), 3), "H.264データが途中で切れています。"},
        {"zero length", lengthPrefixed({kSlice1, {}}), "H.264のNAL長が不正です。"},
        {"overlong", {0, 0, 0, 9, 0x65, 1, 2}, "H.264のNAL長が不正です。"},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, "H.264のNAL長が不正です。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderFixture f;
        f.output(c.data, false);
        // Not even the valid kSlice1 before the bad bytes was sent, so the whole frame is parsed
        // before any unit goes out.
        EXPECT_TRUE(f.sender->datagrams.empty());
        ASSERT_EQ(f.failures.size(), 1u);
        EXPECT_EQ(f.failures[0].first, "VIDEO_ENCODE_FAILED");
        EXPECT_EQ(f.failures[0].second, c.detail);
    }
}

TEST(VideoEncoderTest, AMalformedSyncFrameStillSentItsParameterSets) {
    EncoderFixture f;
    const std::vector<std::uint8_t> data = {0, 0, 0, 0};
    // Parameter sets are sent before the unit data is parsed, so a zero length still leaves SPS
    // and PPS sent.
    f.output(data, true);
    EXPECT_EQ(f.sentPayloads(), (std::vector<std::vector<std::uint8_t>>{kSPS, kPPS}));
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0].second, "H.264のNAL長が不正です。");
}

TEST(VideoEncoderTest, MissingParameterSetsAreReportedAfterWhatWasSent) {
    EncoderFixture f;
    const auto data = lengthPrefixed({kSlice1});
    // SPS goes out and then the missing PPS is reported; with an empty SPS nothing is sent at all.
    f.output(data, true, 0ns, {kSPS});  // no PPS
    EXPECT_EQ(f.sentPayloads(), (std::vector<std::vector<std::uint8_t>>{kSPS}));
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0],
              (std::pair<std::string, std::string>{"VIDEO_ENCODE_FAILED", "H.264のSPS/PPSがありません。"}));

    EncoderFixture g;
    g.output(data, true, 0ns, {std::span<const std::uint8_t>{}, kPPS});  // empty SPS
    EXPECT_TRUE(g.sender->datagrams.empty());
    ASSERT_EQ(g.failures.size(), 1u);
    EXPECT_EQ(g.failures[0].second, "H.264のSPS/PPSがありません。");
}

TEST(VideoEncoderTest, UnreadableDataIsReported) {
    EncoderFixture f;
    // A sample with no data range gets the "cannot read" failure, not a length error.
    EncodedVideoSample sample;  // no data range
    sample.parameterSets = {kSPS, kPPS};
    f.session().output(H264CompressionResult::ok, &sample);
    EXPECT_TRUE(f.sender->datagrams.empty());
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0],
              (std::pair<std::string, std::string>{"VIDEO_ENCODE_FAILED", "H.264データを読み取れませんでした。"}));
}

TEST(VideoEncoderTest, ASessionErrorIsReportedAndADroppedFrameIsNot) {
    EncoderFixture f;
    // An error status with no sample is reported with its number. ok with no sample counts as a
    // dropped frame and reports nothing.
    f.session().output(H264CompressionResult::encodeFailed, nullptr);
    f.session().output(H264CompressionResult::ok, nullptr);
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0],
              (std::pair<std::string, std::string>{"VIDEO_ENCODE_FAILED", "映像を圧縮できませんでした（-1009）。"}));
    EXPECT_TRUE(f.sender->datagrams.empty());
}

TEST(VideoEncoderTest, AFailedSendEndsTheFrameWithTheSendersFailure) {
    EncoderFixture f;
    // Zero-based attempt 2 fails. Three attempts show that kSlice2 was never tried, and the two
    // datagrams already sent stay recorded.
    f.sender->failAt = 2;  // SPS, PPS, then the first slice fails
    const auto data = lengthPrefixed({kSlice1, kSlice2});
    f.output(data, true);
    EXPECT_EQ(f.sender->attempts, 3u);
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0], (std::pair<std::string, std::string>{"RTP_SEND_FAILED", "映像RTPを送れませんでした。"}));

    // The next frame goes out as usual.
    const auto next = lengthPrefixed({kP});
    f.output(next, false);
    // The two earlier datagrams plus the new one make three.
    EXPECT_EQ(f.sender->datagrams.size(), 3u);
}

TEST(VideoEncoderTest, WithoutAHookFailuresAreDropped) {
    FakeCompression codec;
    auto owned = std::make_unique<RecordingRTPSender>();
    VideoEncoder encoder(std::move(owned), 640, 360, 3'000'000, 30, codec);
    const std::vector<std::uint8_t> data = {0, 0, 0};
    EncodedVideoSample sample;
    sample.data = std::span<const std::uint8_t>(data);
    sample.notSync = true;
    // With no hook set, a malformed 3-byte sample and a session error must both be swallowed
    // rather than thrown out of the callback.
    EXPECT_NO_THROW(codec.last->output(H264CompressionResult::ok, &sample));
    EXPECT_NO_THROW(codec.last->output(H264CompressionResult::encodeFailed, nullptr));
}

TEST(VideoEncoderTest, OutputDuringEncodeIsSentBeforeEncodeReturns) {
    EncoderFixture f;
    const auto data = lengthPrefixed({kP});
    // Makes the fake deliver output synchronously inside encode, so the datagram already exists
    // when encode returns.
    f.session().onEncode = [&] { f.output(data, false, 1s); };
    f.encoder->encode(imageFrame(1s));
    ASSERT_EQ(f.sender->datagrams.size(), 1u);
    EXPECT_EQ(f.session().log.frameTimes, (std::vector<std::chrono::nanoseconds>{1s}));
}

TEST(VideoEncoderTest, ReleasingTheEncoderCompletesPendingFramesFirst) {
    FakeCompression codec;
    auto owned = std::make_unique<RecordingRTPSender>();
    // Holds the raw sender pointer so the callback can read the datagram count after ownership has
    // moved.
    std::vector<RecordingRTPSender*> senders = {owned.get()};
    std::size_t sentAtCompletion = 0;
    const auto data = lengthPrefixed({kP});
    {
        VideoEncoder encoder(std::move(owned), 640, 360, 3'000'000, 30, codec);
        codec.last->onComplete = [&] {
            EncodedVideoSample sample;
            sample.data = std::span<const std::uint8_t>(data);
            sample.notSync = true;
            codec.last->output(H264CompressionResult::ok, &sample);
            sentAtCompletion = senders[0]->datagrams.size();
        };
    }
    // Leaving the scope completed the session while the sender still existed, so the pending frame
    // was sent before invalidation and destruction.
    EXPECT_EQ(sentAtCompletion, 1u);
    EXPECT_EQ(codec.log.completed, 1);
    EXPECT_EQ(codec.log.invalidated, 1);
    EXPECT_EQ(codec.log.destroyed, 1);
}

}  // namespace
}  // namespace quillon
