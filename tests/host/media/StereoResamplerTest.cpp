/*
 * Tests a resampler that turns interleaved stereo floats at 8–192 kHz into 48 kHz output frames of
 * kFrameFloats floats. Each append returns the complete frames its input finished. Between calls
 * the resampler keeps its last input frame in source(), the fractional read position in phase()
 * and unfinished output in encodedReady(). The cases check which rates are accepted and how many
 * frames come out at 48 kHz. They also check exact picks at 96 kHz and linear interpolation at
 * 44.1 kHz. Odd, empty and post-reset appends must leave the same state as a twin resampler fed
 * the same valid data.
 */
#include "host/media/StereoResampler.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"

namespace quillon {
namespace {

// Interleaved stereo frames whose left sample is the frame index and right sample its negative,
// so every output value tells where it was read.
std::vector<float> resamplerRamp(std::size_t frames, std::size_t start = 0) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back(static_cast<float>(start + i));
        out.push_back(-static_cast<float>(start + i));
    }
    return out;
}

TEST(StereoResamplerTest, AcceptsRatesFrom8To192Kilohertz) {
    for (double rate : {8000.0, 44100.0, 48000.0, 192000.0}) {
        EXPECT_NO_THROW(StereoResampler{rate}) << rate;
    }
    // Values just outside the range, zero, a negative rate, infinity and NaN must all be refused
    // with AUDIO_FORMAT_UNSUPPORTED.
    for (double rate : {7999.9, 192000.5, 0.0, -48000.0, std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
        try {
            StereoResampler resampler(rate);
            ADD_FAILURE() << "accepted " << rate;
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), "AUDIO_FORMAT_UNSUPPORTED");
            EXPECT_EQ(failure.diagnosticDetail(), "音声の標本化周波数に対応できません。");
        }
    }
}

struct CountCase {
    std::vector<std::size_t> appends;    // stereo frames per call
    std::vector<std::size_t> framesOut;  // complete 1920-float frames per call
    std::size_t readyAfter;              // floats waiting in encodedReady at the end
    std::size_t sourceAfter;             // floats waiting in source at the end
};

TEST(StereoResamplerTest, At48KilohertzOutputRunsOneFrameBehind) {
    // The step is 1 at 48 kHz, but reading position p also needs input frame p + 1, so output
    // trails input by one frame. For example, 960 frames in give 959 out (1918 floats waiting)
    // with 1 kept in source. 2000 frames in give 1999 out: two full 960-frame outputs plus 79
    // frames (158 floats) waiting.
    const CountCase cases[] = {
        {{1}, {0}, 0, 2},
        {{960}, {0}, 959 * 2, 2},
        {{961}, {1}, 0, 2},
        {{960, 1}, {0, 1}, 0, 2},
        {{480, 480, 480, 480, 1}, {0, 0, 1, 0, 1}, 0, 2},
        {{2000}, {2}, 79 * 2, 2},
        {{0}, {0}, 0, 0},
    };
    for (const auto& c : cases) {
        StereoResampler resampler(48000);
        // fed makes each chunk continue the same ramp, so the joined output can be compared with
        // one ramp starting at 0.
        std::size_t fed = 0;
        std::vector<float> out;
        for (std::size_t call = 0; call < c.appends.size(); ++call) {
            const auto frames = resampler.append(resamplerRamp(c.appends[call], fed));
            fed += c.appends[call];
            EXPECT_EQ(frames.size(), c.framesOut[call]) << "call " << call;
            for (const auto& f : frames) {
                ASSERT_EQ(f.size(), StereoResampler::kFrameFloats);
                out.insert(out.end(), f.begin(), f.end());
            }
        }
        EXPECT_EQ(resampler.encodedReady().size(), c.readyAfter);
        EXPECT_EQ(resampler.source().size(), c.sourceAfter);
        // Unit step: every input frame passes unchanged and in order.
        EXPECT_EQ(out, resamplerRamp(out.size() / 2));
    }
}

TEST(StereoResamplerTest, At96KilohertzEverySecondFrameIsTakenUnchanged) {
    StereoResampler resampler(96000);
    // This is 3842 stereo frames, values 0..3841. Output positions 0, 2, ..., 3840 give 1921
    // frames: two full outputs and one left waiting.
    const auto frames = resampler.append(resamplerRamp(1921 * 2));
    ASSERT_EQ(frames.size(), 2u);
    for (std::size_t k = 0; k < 960; ++k) {
        EXPECT_EQ(frames[0][2 * k], static_cast<float>(2 * k));
        EXPECT_EQ(frames[0][2 * k + 1], -static_cast<float>(2 * k));
    }
    EXPECT_EQ(frames[1][0], 1920.0f);
    // The read position ran one step past the last frame, which is all that stays.
    EXPECT_EQ(resampler.source(), resamplerRamp(1, 1921 * 2 - 1));
    // The next read position is 3842, one input frame past the kept frame 3841.
    EXPECT_EQ(resampler.phase(), 1.0);
}

TEST(StereoResamplerTest, At44100OutputLiesOnTheLinesBetweenNeighbours) {
    // A signal with a kink at every frame: left alternates 0, 1, 0, 1..., right 10× the index.
    StereoResampler resampler(44100);
    std::vector<float> input;
    for (std::size_t i = 0; i < 3000; ++i) {
        input.push_back(static_cast<float>(i % 2));
        input.push_back(static_cast<float>(i) * 10.0f);
    }
    std::vector<float> out;
    // 441 frames is 10 ms at 44.1 kHz. 3000 frames leave a final chunk of 354, so the read
    // position has to carry across uneven calls.
    for (std::size_t at = 0; at < input.size(); at += 2 * 441) {  // 10 ms chunks
        const std::vector<float> chunk(
            input.begin() + static_cast<std::ptrdiff_t>(at),
            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 2 * 441)));
        for (const auto& f : resampler.append(chunk)) out.insert(out.end(), f.begin(), f.end());
    }
    // At least two full 960-frame outputs must have come out.
    ASSERT_GE(out.size(), 2 * 960u * 2);
    // Each output frame k is expected at position k * 0.91875, between input frames
    // floor(position) and the next one. The right channel reaches about 30000, where float steps
    // are coarse, so it gets the looser tolerance.
    const double step = 44100.0 / 48000.0;
    for (std::size_t k = 0; k < out.size() / 2; ++k) {
        const double position = static_cast<double>(k) * step;
        const auto i = static_cast<std::size_t>(position);
        const auto t = static_cast<float>(position - static_cast<double>(i));
        const float aL = static_cast<float>(i % 2), bL = static_cast<float>((i + 1) % 2);
        const float aR = static_cast<float>(i) * 10.0f, bR = static_cast<float>(i + 1) * 10.0f;
        ASSERT_NEAR(out[2 * k], aL + (bL - aL) * t, 1e-6) << k;
        ASSERT_NEAR(out[2 * k + 1], aR + (bR - aR) * t, 1e-2) << k;
    }
}

// Three floats is not a whole stereo frame. A twin resampler fed the same valid input shows that
// the rejected call changed no state and no later output.
TEST(StereoResamplerTest, AnOddAppendFailsAndChangesNothing) {
    StereoResampler failing(44100);
    StereoResampler clean(44100);
    failing.append(resamplerRamp(500));
    clean.append(resamplerRamp(500));
    try {
        failing.append({1.0f, 2.0f, 3.0f});
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "AUDIO_FRAME_INVALID");
        EXPECT_EQ(failure.diagnosticDetail(), "音声フレームの長さが不正です。");
    }
    EXPECT_EQ(failing.source(), clean.source());
    EXPECT_EQ(failing.encodedReady(), clean.encodedReady());
    EXPECT_EQ(failing.phase(), clean.phase());
    EXPECT_EQ(failing.append(resamplerRamp(2000, 500)), clean.append(resamplerRamp(2000, 500)));
}

TEST(StereoResamplerTest, AnEmptyAppendReturnsNothingAndChangesNothing) {
    // 32 kHz gives a fractional step, so phase can be a non-zero fraction after the first append.
    StereoResampler resampler(32000);
    resampler.append(resamplerRamp(100));
    const auto source = resampler.source();
    const auto ready = resampler.encodedReady();
    const auto phase = resampler.phase();
    EXPECT_TRUE(resampler.append({}).empty());
    EXPECT_EQ(resampler.source(), source);
    EXPECT_EQ(resampler.encodedReady(), ready);
    EXPECT_EQ(resampler.phase(), phase);
}

TEST(StereoResamplerTest, ConsumedInputIsDroppedButTheReadPositionStays) {
    // After every 137-frame append, only the last input frame stays in source. The phase stays in
    // [0, rate / 48000); at 8 kHz, for example, the step is 1/6.
    for (double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
        StereoResampler resampler(rate);
        for (int call = 0; call < 50; ++call) {
            resampler.append(resamplerRamp(137, static_cast<std::size_t>(call) * 137));
            // Only the last frame stays, and the read position is less than one step past it.
            EXPECT_EQ(resampler.source(), resamplerRamp(1, static_cast<std::size_t>(call + 1) * 137 - 1)) << rate;
            EXPECT_GE(resampler.phase(), 0.0);
            EXPECT_LT(resampler.phase(), rate / 48000.0);
        }
    }
}

TEST(StereoResamplerTest, ResetForgetsEverythingButTheRate) {
    StereoResampler resampler(44100);
    // 1001 frames at 44.1 kHz leave waiting output and a non-zero phase, so reset has real state
    // to clear; after reset, output matches a fresh instance.
    resampler.append(resamplerRamp(1001));
    resampler.reset();
    EXPECT_TRUE(resampler.source().empty());
    EXPECT_TRUE(resampler.encodedReady().empty());
    EXPECT_EQ(resampler.phase(), 0.0);
    EXPECT_EQ(resampler.sourceRate(), 44100.0);
    StereoResampler fresh(44100);
    EXPECT_EQ(resampler.append(resamplerRamp(3000)), fresh.append(resamplerRamp(3000)));
}

}  // namespace
}  // namespace quillon
