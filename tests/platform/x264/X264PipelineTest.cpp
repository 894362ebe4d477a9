/*
 * End-to-end tests that push drawn frames through VideoEncoder, the X264 codec and an RTPSender
 * over a UdpDatagramNetwork to a local RtpReceiver, then depacketize and decode what arrives. They
 * check picture sizes, colours, NAL unit order, RTP header fields, sync-frame timing and how
 * failures are reported. Pipeline owns that chain: send() encodes, receive() gathers packets up to
 * the marker into one access unit, and decode() feeds its units to one decoder kept across frames,
 * so later frames decode against those before them. The X264SessionTest cases drive
 * X264CompressionSession directly for property checks, flushing, invalidation, thread count and
 * size rejection.
 */
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/x264/X264Compression.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"
#include "host/media/VideoEncoder.h"
#include "host/media/VideoProfile.h"
#include "platform/x264/PrepareSession.h"
#include "platform/x264/X264CompressionSession.h"
#include "support/media/H264Decoder.h"
#include "support/media/H264Depacketizer.h"
#include "support/media/RtpReceiver.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using testing::H264Decoder;
using testing::H264Depacketizer;
using testing::RtpPacket;
using testing::RtpReceiver;

using Colour = std::array<std::uint8_t, 4>;  // B, G, R, A
// Each entry is in B, G, R, A order, so red has its 255 in the third byte.
const std::array<Colour, 4> kBands = {{
    {0, 0, 255, 255},      // red
    {0, 255, 0, 255},      // green
    {255, 0, 0, 255},      // blue
    {255, 255, 255, 255},  // white
}};

// A window picture: four vertical bands of known colours that move right by `shift` pixels per
// frame and wrap around, optionally over a noisy texture that makes the units large.
struct Pattern {
    Pattern(int width, int height, int shift = 8, bool noise = false)
        : width(width), height(height), shift(shift), noise(noise) {}

    int width;
    int height;
    int shift;
    bool noise;
    // Holds the last frame drawn; each frame() call overwrites it, so tests that need earlier
    // pictures copy it right after drawing.
    std::vector<std::uint8_t> pixels;

    // Undoes the frame's shift, wrapping with a double modulo because % can be negative, then maps
    // to bands 0 to 3. For width 640, shift 8, frame 2 and x = 0: (-16 % 640 + 640) % 640 = 624,
    // and 624 * 4 / 640 = 3, which is white.
    std::size_t bandAt(int x, int frame) const {
        const int moved = ((x - frame * shift) % width + width) % width;
        return static_cast<std::size_t>(moved * 4 / width);
    }

    VideoFrame frame(int index) {
        const int stride = width * 4 + 16;  // rows padded, as shared-memory captures often are
        // Refilled with zeros on every call, so the row padding is always zero.
        pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
        // The seed depends only on the index, so each frame's noise differs from the others but is
        // reproducible.
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(index);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Colour c = kBands[bandAt(x, index)];
                if (noise) {
                    seed = seed * 1664525u + 1013904223u;
                    // Noise disturbs blue and green only; the tests that turn noise on never check
                    // colours.
                    c[0] ^= static_cast<std::uint8_t>(seed >> 24);
                    c[1] ^= static_cast<std::uint8_t>(seed >> 16);
                }
                std::copy(c.begin(), c.end(), pixels.begin() + y * stride + x * 4);
            }
        }
        // The presentation time is index / 30 seconds in nanoseconds; index 3 gives 100,000,000
        // ns.
        return VideoFrame{width, height, stride, pixels, std::chrono::nanoseconds(index * 1'000'000'000LL / 30)};
    }
};

// What reached the helper's port for one encoded frame.
struct ReceivedFrame {
    std::vector<RtpPacket> packets;
    H264Depacketizer::AccessUnit accessUnit;
};

class Pipeline {
public:
    Pipeline(const VideoProfile& profile, int windowWidth, int windowHeight, std::uint32_t ssrc = 0x5EED0001)
        : size_(profile.size(static_cast<double>(windowWidth), static_cast<double>(windowHeight))) {
        // Payload type 96 with the given SSRC, sent to the receiver's port, so every packet comes
        // back to this test.
        auto sender = std::make_unique<RTPSender>(network_, receiver_.port(), 96, ssrc);
        encoder_ = std::make_unique<VideoEncoder>(std::move(sender), size_.width, size_.height, profile.bitrate,
                                                  profile.fps, codec_);
        // Failures reported through the callback are collected instead of thrown, and most tests
        // expect the list to be empty at the end.
        encoder_->setOnFailure(
            [this](const HostFailure& f) { failures.push_back(f.code() + " " + f.diagnosticDetail()); });
    }

    // Encodes one frame and waits (bounded) until its last packet, the one with the marker, is in.
    ReceivedFrame send(const VideoFrame& frame) {
        encoder_->encode(frame);
        return receive();
    }

    // The next frame's packets, up to the one with the marker (bounded wait).
    ReceivedFrame receive() {
        // Each packet is waited for up to 5 seconds; on a timeout the failure is recorded and
        // whatever arrived is returned.
        ReceivedFrame received;
        while (true) {
            auto packet = receiver_.receive(5s);
            if (!packet) {
                ADD_FAILURE() << "the frame's last packet never arrived";
                return received;
            }
            depacketizer_.push(*packet);
            received.packets.push_back(*packet);
            // The marker bit ends the frame, so one receive() call consumes exactly one frame's
            // packets.
            if (packet->marker) break;
        }
        auto units = depacketizer_.takeAccessUnits();
        // A frame's packets up to the marker must assemble into exactly one access unit.
        EXPECT_EQ(units.size(), 1u);
        if (!units.empty()) received.accessUnit = std::move(units[0]);
        return received;
    }

    std::vector<H264Decoder::Picture> decode(const ReceivedFrame& frame) {
        std::vector<std::vector<std::uint8_t>> units;
        for (const auto& u : frame.accessUnit.units) units.push_back(u.bytes);
        return decoder_.decode(units);
    }

    VideoEncoder& encoder() { return *encoder_; }
    VideoProfile::PictureSize size() const { return size_; }
    const H264Depacketizer& depacketizer() const { return depacketizer_; }

    std::vector<std::string> failures;

private:
    UdpDatagramNetwork network_;
    RtpReceiver receiver_;
    X264Compression codec_;
    VideoProfile::PictureSize size_;
    std::unique_ptr<VideoEncoder> encoder_;
    H264Depacketizer depacketizer_;
    H264Decoder decoder_;
};

std::vector<std::uint8_t> unitTypes(const ReceivedFrame& frame) {
    std::vector<std::uint8_t> types;
    for (const auto& u : frame.accessUnit.units) types.push_back(u.type());
    return types;
}

bool isIDR(const ReceivedFrame& frame) {
    const auto types = unitTypes(frame);
    // NAL type 5 is an IDR slice.
    return std::find(types.begin(), types.end(), 5) != types.end();
}

// SPS, PPS, then only non-parameter units, with at least one IDR slice.
void expectParameterSetsLead(const ReceivedFrame& frame) {
    const auto types = unitTypes(frame);
    // At least SPS, PPS and one slice.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(types[1], 8);
    for (std::size_t i = 2; i < types.size(); ++i) {
        EXPECT_NE(types[i], 7);
        EXPECT_NE(types[i], 8);
        // NAL type 1 is a non-IDR slice.
        EXPECT_NE(types[i], 1) << "a non-IDR slice inside a sync frame";
    }
    EXPECT_TRUE(isIDR(frame));
}

void expectColours(const H264Decoder::Picture& picture, const Pattern& pattern, int index) {
    for (std::size_t band = 0; band < 4; ++band) {
        // The middle of the band in the window, then in the (possibly scaled) picture.
        const int centre =
            ((static_cast<int>(band) * pattern.width / 4 + pattern.width / 8 + index * pattern.shift) % pattern.width);
        // Maps the window column into the picture's width, in long long so the product does not
        // overflow on wide frames.
        const int x = static_cast<int>(static_cast<long long>(centre) * picture.width / pattern.width);
        const auto got = picture.pixel(x, picture.height / 2);
        for (int channel = 0; channel < 3; ++channel) {
            // A tolerance of 40 per channel absorbs compression loss and the round trip through
            // YUV.
            EXPECT_NEAR(got[channel], kBands[band][channel], 40)
                << "frame " << index << " band " << band << " channel " << channel;
        }
    }
}

TEST(X264PipelineTest, FramesArriveDecodableAtTheProfileSizeWithTheirColours) {
    Pattern pattern{640, 360};
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);
    for (int i = 0; i < 12; ++i) {
        const auto frame = pipeline.send(pattern.frame(i));
        const auto pictures = pipeline.decode(frame);
        ASSERT_EQ(pictures.size(), 1u) << "frame " << i;
        EXPECT_EQ(pictures[0].width, 640);
        EXPECT_EQ(pictures[0].height, 360);
        expectColours(pictures[0], pattern, i);
        // Only the first frame is checked for leading parameter sets, since it must be a sync
        // frame.
        if (i == 0) expectParameterSetsLead(frame);
    }
    EXPECT_TRUE(pipeline.failures.empty());
    EXPECT_TRUE(pipeline.depacketizer().errors().empty()) << pipeline.depacketizer().errors()[0];
}

TEST(X264PipelineTest, FramesHandedOverBackToBackArriveInOrderWithTheirColours) {
    // The next frame is converted while x264 still encodes the one before, and the caller
    // overwrites its pixels as soon as encode() returns: no frame may take another's picture.
    Pattern pattern{1280, 720, 40};
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);
    constexpr int kFrames = 10;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<VideoFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
        // All frames are drawn first, and each picture is copied because the next frame() call
        // overwrites pattern.pixels.
        frames.push_back(pattern.frame(i));
        pictures.push_back(pattern.pixels);
    }
    // Drawn beforehand, so the frames come faster than x264 takes them, through one buffer.
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint32_t> timestamps;
    for (int i = 0; i < kFrames; ++i) {
        const auto& frame = frames[static_cast<std::size_t>(i)];
        buffer = pictures[static_cast<std::size_t>(i)];
        // The RTP timestamp each frame should carry is recorded in handover order, so a frame
        // arriving out of order fails the timestamp check.
        timestamps.push_back(VideoEncoder::rtpTimestamp(frame.presentationTime));
        pipeline.encoder().encode(
            VideoFrame{frame.width, frame.height, frame.bytesPerRow, buffer, frame.presentationTime});
    }
    for (int i = 0; i < kFrames; ++i) {
        // Only receives, because all frames were already handed over; they must come back in the
        // order they were sent.
        const auto frame = pipeline.receive();
        ASSERT_FALSE(frame.packets.empty());
        EXPECT_EQ(frame.packets.front().timestamp, timestamps[static_cast<std::size_t>(i)]);
        const auto pictures = pipeline.decode(frame);
        ASSERT_EQ(pictures.size(), 1u) << "frame " << i;
        expectColours(pictures[0], pattern, i);
    }
    EXPECT_TRUE(pipeline.failures.empty());
}

TEST(X264PipelineTest, ALargerWindowIsScaledToTheProfileBox) {
    Pattern pattern{1600, 900, 20};
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);
    // Scaled to fit the standard profile with the 16:9 shape kept.
    ASSERT_EQ(pipeline.size(), (VideoProfile::PictureSize{1280, 720}));
    for (int i = 0; i < 3; ++i) {
        const auto pictures = pipeline.decode(pipeline.send(pattern.frame(i)));
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].width, 1280);
        EXPECT_EQ(pictures[0].height, 720);
        expectColours(pictures[0], pattern, i);
    }
    EXPECT_TRUE(pipeline.failures.empty());
}

TEST(X264PipelineTest, PacketsStayBoundedAndNumberedWithTheFramesTimestamp) {
    Pattern pattern{640, 480, 8, true};  // noise: units far beyond one packet
    const std::uint32_t ssrc = 0xABCDEF01;
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height, ssrc);
    std::optional<std::uint16_t> previous;
    bool fragmented = false;
    for (int i = 0; i < 6; ++i) {
        const auto input = pattern.frame(i);
        const auto frame = pipeline.send(input);
        ASSERT_FALSE(frame.packets.empty());
        for (std::size_t k = 0; k < frame.packets.size(); ++k) {
            const auto& p = frame.packets[k];
            // Every packet, fragmented or not, must fit within the sender's maximum video packet
            // size.
            EXPECT_LE(p.bytes.size(), RTPSender::kMaxVideoPacket);
            EXPECT_EQ(p.version, 2);
            EXPECT_EQ(p.payloadType, 96);
            EXPECT_EQ(p.ssrc, ssrc);
            EXPECT_EQ(p.timestamp, VideoEncoder::rtpTimestamp(input.presentationTime));
            // Only the last packet of a frame carries the marker.
            EXPECT_EQ(p.marker, k + 1 == frame.packets.size());
            if (previous) {
                // Sequence numbers run on across frame boundaries, and the uint16_t cast makes
                // 65535 + 1 wrap to 0.
                EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(*previous + 1));
            }
            previous = p.sequence;
            // The low five bits of the first payload byte give the NAL type, and 28 marks a
            // fragmentation unit.
            if ((p.payload[0] & 0x1F) == 28) fragmented = true;
        }
        const auto pictures = pipeline.decode(frame);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].width, 640);
    }
    // Noise makes units large enough that at least one frame has to be fragmented.
    EXPECT_TRUE(fragmented);
    EXPECT_TRUE(pipeline.failures.empty());
    EXPECT_TRUE(pipeline.depacketizer().errors().empty()) << pipeline.depacketizer().errors()[0];
}

TEST(X264PipelineTest, AForcedKeyframeArrivesAsIDRBehindSPSAndPPS) {
    // A still picture: x264 would never choose a sync frame of its own here.
    Pattern pattern{320, 240, 0};
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);
    for (int i = 0; i < 5; ++i) {
        const auto frame = pipeline.send(pattern.frame(i));
        if (i == 0) {
            expectParameterSetsLead(frame);
        } else {
            EXPECT_FALSE(isIDR(frame)) << "frame " << i;
            // A non-sync frame starts straight with a slice, with no repeated parameter sets.
            EXPECT_EQ(unitTypes(frame).front(), 1) << "frame " << i;
        }
        pipeline.decode(frame);
    }
    // The request covers only the next frame sent.
    pipeline.encoder().setForceKeyframe(true);
    const auto forced = pipeline.send(pattern.frame(5));
    expectParameterSetsLead(forced);
    const auto pictures = pipeline.decode(forced);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(pictures[0].keyFrame);
    EXPECT_FALSE(isIDR(pipeline.send(pattern.frame(6))));  // only once
}

TEST(X264PipelineTest, SyncFramesComeAtLeastOnceASecond) {
    Pattern pattern{320, 240, 0};  // still: no scene cut brings a sync frame early
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);  // 30 fps
    std::vector<int> idrs;
    // 62 frames at 30 fps span frames 0 to 61, so sync frames are expected exactly at 0, 30 and 60
    // and nowhere else.
    for (int i = 0; i < 62; ++i) {
        if (isIDR(pipeline.send(pattern.frame(i)))) idrs.push_back(i);
    }
    ASSERT_FALSE(idrs.empty());
    EXPECT_EQ(idrs.front(), 0);
    EXPECT_EQ(idrs, (std::vector<int>{0, 30, 60}));
}

TEST(X264PipelineTest, AWindowThatChangesSizeKeepsTheStreamsSize) {
    // The encoded size is fixed for the capture; a resized window is scaled into it until the
    // controller selects the window again.
    Pipeline pipeline(VideoProfile::standard(), 640, 360);
    // Sizes wider, shorter, odd in both dimensions, then back to the first size; each is scaled to
    // 640x360.
    for (auto [w, h] : {std::pair{640, 360}, std::pair{800, 300}, std::pair{321, 199}, std::pair{640, 360}}) {
        Pattern pattern{w, h, 0};
        const auto pictures = pipeline.decode(pipeline.send(pattern.frame(0)));
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].width, 640);
        EXPECT_EQ(pictures[0].height, 360);
        // expectColours maps columns by the ratio of picture width to window width, so band
        // centres still line up when the picture is stretched.
        expectColours(pictures[0], pattern, 0);
    }
    EXPECT_TRUE(pipeline.failures.empty());
}

TEST(X264PipelineTest, AStreamDecodesFromAnyLaterSyncFrame) {
    // A viewer that joins late starts at a sync frame: it must carry everything needed.
    Pattern pattern{320, 240};
    Pipeline pipeline(VideoProfile::standard(), pattern.width, pattern.height);
    for (int i = 0; i < 3; ++i) pipeline.send(pattern.frame(i));
    pipeline.encoder().setForceKeyframe(true);
    const auto sync = pipeline.send(pattern.frame(3));
    // A new decoder that never saw frames 0 to 2, so the sync frame alone must be enough to decode
    // it.
    H264Decoder late;
    std::vector<std::vector<std::uint8_t>> units;
    for (const auto& u : sync.accessUnit.units) units.push_back(u.bytes);
    const auto pictures = late.decode(units);
    ASSERT_EQ(pictures.size(), 1u);
    expectColours(pictures[0], pattern, 3);
}

TEST(X264PipelineTest, AFrameWhosePixelsDoNotMatchItsGeometryIsRefused) {
    Pipeline pipeline(VideoProfile::standard(), 320, 240);
    // Only 100 rows' worth of bytes for a frame that claims 240 rows.
    const std::vector<std::uint8_t> tooFew(320 * 4 * 100, 0);
    try {
        // A bad frame throws HostFailure from encode() itself rather than going through the
        // failure callback.
        pipeline.encoder().encode(VideoFrame{320, 240, 320 * 4, tooFew, 0ns});
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "VIDEO_ENCODE_FAILED");
        // The detail message embeds the numeric status code of badFrame.
        EXPECT_EQ(failure.diagnosticDetail(), "映像を圧縮できませんでした（" +
                                                  std::to_string(statusCode(H264CompressionResult::badFrame)) + "）。");
    }
    // The encoder goes on with the next good frame.
    Pattern pattern{320, 240};
    const auto pictures = pipeline.decode(pipeline.send(pattern.frame(0)));
    EXPECT_EQ(pictures.size(), 1u);
}

TEST(X264PipelineTest, EveryProfileOpensAnEncoderAtItsFullSize) {
    UdpDatagramNetwork network;
    for (const char* name : {"standard", "fine", "smooth", "wqhd60", "wqhd120"}) {
        const auto profile = VideoProfile::named(name);
        X264Compression codec;
        // Only construction is checked: each profile's full size, bit rate and frame rate must
        // open an encoder without throwing.
        EXPECT_NO_THROW(VideoEncoder(std::make_unique<RTPSender>(network, 9, 96, 1), profile.width, profile.height,
                                     profile.bitrate, profile.fps, codec))
            << name;
    }
}

struct PropertyCase {
    H264CompressionSession::Property property;
    std::int64_t value;
};

TEST(X264SessionTest, PropertiesOutsideTheRealTimeBaselineStreamAreRefused) {
    using P = H264CompressionSession::Property;
    // One out-of-range value per property, including a bit rate of 999 and a negative one.
    const PropertyCase refused[] = {
        {P::realTime, 0},        {P::allowFrameReordering, 1}, {P::profileLevel, 0},        {P::averageBitRate, 999},
        {P::averageBitRate, -1}, {P::expectedFrameRate, 0},    {P::maxKeyFrameInterval, 0},
    };
    for (const auto& c : refused) {
        // A new session for each case, with no output callback, so one refused setting cannot
        // affect the next.
        X264CompressionSession session(320, 240, nullptr);
        EXPECT_EQ(session.setProperty(c.property, c.value), H264CompressionResult::unsupportedSetting)
            << static_cast<int>(c.property) << " = " << c.value;
    }
    // Preparing without the properties the stream needs is refused too.
    X264CompressionSession bare(320, 240, nullptr);
    EXPECT_EQ(bare.prepareToEncodeFrames(), H264CompressionResult::unsupportedSetting);
    // A session that was never prepared refuses frames with notPrepared before looking at the
    // frame.
    EXPECT_EQ(bare.encodeFrame(VideoFrame{}, false), H264CompressionResult::notPrepared);
}

// A prepared session at 640x360 whose output records what it delivers.
class RecordingSession {
public:
    RecordingSession()
        : session_(640, 360, [this](H264CompressionResult result, const EncodedVideoSample* sample) {
              std::lock_guard lock(mutex_);
              // Once closed_ is set, any later call to the output counts as a call after
              // invalidation.
              if (closed_) afterInvalidate_ = true;
              if (result == H264CompressionResult::ok && sample != nullptr) {
                  presentationTimes_.push_back(sample->presentationTime);
              }
          }) {
        // 2 Mbit/s with a sync frame at most every 30 frames.
        prepareSession(session_, 2'000'000, 30);
    }

    X264CompressionSession& session() { return session_; }

    void invalidate() {
        // The session is invalidated before closed_ is set, so callbacks that arrive while
        // invalidate() runs are allowed; only those after it returns are flagged.
        session_.invalidate();
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    std::vector<std::chrono::nanoseconds> delivered() {
        std::lock_guard lock(mutex_);
        return presentationTimes_;
    }

    bool calledAfterInvalidate() {
        std::lock_guard lock(mutex_);
        return afterInvalidate_;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> presentationTimes_;
    bool closed_ = false;
    bool afterInvalidate_ = false;
    X264CompressionSession session_;  // last: its thread stops before the records go
};

TEST(X264SessionTest, CompletingFramesReturnsAfterEveryFrameHandedOverWasDelivered) {
    RecordingSession recording;
    Pattern pattern{640, 360, 8, true};
    std::vector<std::vector<std::uint8_t>> pictures;
    // Each picture is copied out, because pattern.pixels is redrawn on every frame() call.
    for (int i = 0; i < 8; ++i) {
        pattern.frame(i);
        pictures.push_back(pattern.pixels);
    }
    std::vector<std::chrono::nanoseconds> handedOver;
    for (int i = 0; i < 8; ++i) {
        const VideoFrame frame{640, 360, 640 * 4 + 16, pictures[static_cast<std::size_t>(i)],
                               std::chrono::milliseconds(33 * i)};
        handedOver.push_back(frame.presentationTime);
        ASSERT_EQ(recording.session().encodeFrame(frame, false), H264CompressionResult::ok);
    }
    // completeFrames() blocks until every frame handed over has been delivered, so the order and
    // count can be compared straight afterwards.
    recording.session().completeFrames();
    EXPECT_EQ(recording.delivered(), handedOver);
}

TEST(X264SessionTest, AnInvalidatedSessionTakesNoFramesAndNeverCallsItsOutputAgain) {
    RecordingSession recording;
    Pattern pattern{640, 360, 8, true};
    pattern.frame(0);
    const VideoFrame frame{640, 360, 640 * 4 + 16, pattern.pixels, 0ns};
    // Invalidated while frames are still queued and being encoded.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(recording.session().encodeFrame(frame, false), H264CompressionResult::ok);
    recording.invalidate();
    // After invalidation, encodeFrame refuses with invalidated instead of queueing.
    EXPECT_EQ(recording.session().encodeFrame(frame, false), H264CompressionResult::invalidated);
    // Flushing after invalidation must not deliver any of the four frames still queued.
    recording.session().completeFrames();
    EXPECT_FALSE(recording.calledAfterInvalidate());
}

TEST(X264SessionTest, TheEncoderRunsOnOneToFourThreads) {
    // An unknown core count must not become x264's 0, which means "as many as it likes".
    const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {64, 4}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(X264CompressionSession::threadsFor(cores), threads) << cores;
}

TEST(X264SessionTest, SizesX264CannotTakeAreRefusedAtCreation) {
    // Zero width, odd width, a height of one row and a very wide picture must all be refused when
    // the encoder is built.
    for (auto [w, h] : {std::pair{0, 240}, std::pair{321, 240}, std::pair{320, 1}, std::pair{20000, 240}}) {
        UdpDatagramNetwork network;
        X264Compression codec;
        try {
            VideoEncoder encoder(std::make_unique<RTPSender>(network, 9, 96, 1), w, h, 3'000'000, 30, codec);
            ADD_FAILURE() << w << "x" << h;
        } catch (const HostFailure& failure) {
            // Refusal at creation is reported as VIDEO_ENCODER_UNAVAILABLE, with badSize's status
            // code in the detail.
            EXPECT_EQ(failure.code(), "VIDEO_ENCODER_UNAVAILABLE");
            EXPECT_EQ(failure.diagnosticDetail(), "H.264圧縮器を作成できませんでした（" +
                                                      std::to_string(statusCode(H264CompressionResult::badSize)) +
                                                      "）。");
        }
    }
}

}  // namespace
}  // namespace quillon::platform
