/*
 * Exercises OpusCodec against both the system libopus and a scripted library loaded by path. It
 * checks frame-length validation, library-path rules, the arguments passed to encoder creation and
 * encoding, the failure codes, and that each failure releases what it opened. FakeOpus reaches the
 * scripted library's exported control and query functions through a second dlopen of the same
 * file, so the codec sees every setting made through it. The last test pushes a two-tone signal
 * through StereoResampler and the codec, then decodes it with the real libopus to measure the
 * tones again.
 */
#include "host/media/OpusCodec.h"

#include <cmath>
#include <numbers>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <opus.h>

#include "host/core/FailureChecks.h"
#include "host/core/HostFailure.h"
#include "host/media/StereoResampler.h"

namespace quillon {
namespace {

using testing::expectFailure;

// Opens the stand-in library a second time to steer it; the codec shares the same loaded copy.
class FakeOpus {
public:
    explicit FakeOpus(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    // Puts the scripted library back to its defaults (no creation error, a non-null encoder,
    // seven-byte packets) before dropping this reference. The library's state outlives one test
    // whenever another handle still keeps it loaded.
    ~FakeOpus() {
        if (handle_) {
            call<void (*)(int)>("fake_opus_set_create_error")(0);
            call<void (*)(int)>("fake_opus_set_create_null")(0);
            call<void (*)(std::int32_t)>("fake_opus_set_encode_result")(7);
            ::dlclose(handle_);
        }
    }
    template <class Fn>
    Fn call(const char* name) {
        // dlsym yields null for an absent symbol, and calling that is undefined behaviour, so
        // every name used here must be exported by the library.
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

bool isLoaded(const char* path) {
    // RTLD_NOLOAD only returns a handle when the library is already resident, and that handle adds
    // a reference, so it is closed at once to leave the count as it was.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// One frame of silence: kFrameFloats interleaved stereo floats, which the length test implies is
// 1920 (960 samples per channel, 20 ms at 48 kHz).
const std::vector<float> kSilence(OpusCodec::kFrameFloats, 0.0f);

TEST(OpusCodecTest, TheSystemLibraryEncodesAFrame) {
    OpusCodec codec;
    const auto packet = codec.encode(kSilence);
    EXPECT_GE(packet.size(), 1u);
    // 4000 is the output capacity the codec passes to the encoder, as the capacity check further
    // down records.
    EXPECT_LE(packet.size(), 4000u);
}

TEST(OpusCodecTest, OnlyWholeTwentyMillisecondFramesAreAccepted) {
    OpusCodec codec;
    // Every size is rejected: empty, one or two floats short, one over, and exactly two frames, so
    // the codec takes precisely one frame per call.
    for (std::size_t size : {0, 1918, 1919, 1921, 3840}) {
        const std::vector<float> frame(size, 0.0f);
        expectFailure([&] { codec.encode(frame); }, "AUDIO_FRAME_INVALID", "音声フレーム長が不正です。");
    }
}

TEST(OpusCodecTest, DefaultLibraryIsTheSonameOrAnAbsolutePath) {
    const auto library = OpusCodec::defaultLibrary();
    EXPECT_TRUE(library == "libopus.so.0" || library.is_absolute()) << library;
}

TEST(OpusCodecTest, AMissingOrRelativeLibraryIsOpusMissing) {
    expectFailure([] { OpusCodec codec{std::filesystem::path("/nonexistent/libopus.so.0")}; }, "OPUS_MISSING",
                  "同梱のOpus音声圧縮器を開けませんでした。");
    // Relative paths are never handed to the loader, even when such a file could be found.
    expectFailure([] { OpusCodec codec{std::filesystem::path("libopus.so.0")}; }, "OPUS_MISSING",
                  "同梱のOpus音声圧縮器を開けませんでした。");
    expectFailure([] { OpusCodec codec{std::filesystem::path("./libopus.so.0")}; }, "OPUS_MISSING",
                  "同梱のOpus音声圧縮器を開けませんでした。");
}

TEST(OpusCodecTest, ALibraryLackingAFunctionIsMissingAndClosedAgain) {
    // Asserting first that the library is not resident makes the final check prove the codec
    // closed its own handle, rather than never having opened one.
    ASSERT_FALSE(isLoaded(QUILLON_FAKE_OPUS_NODESTROY));
    expectFailure([] { OpusCodec codec{std::filesystem::path(QUILLON_FAKE_OPUS_NODESTROY)}; }, "OPUS_MISSING",
                  "Opus音声圧縮器の関数が不足しています。");
    EXPECT_FALSE(isLoaded(QUILLON_FAKE_OPUS_NODESTROY));
}

TEST(OpusCodecTest, CreationPassesTheFixedValuesAndReleaseDestroysThenCloses) {
    FakeOpus fake(QUILLON_FAKE_OPUS);
    ASSERT_TRUE(fake.loaded());
    {
        // Creation is checked through the values the scripted library recorded: 48 kHz, two
        // channels, the application argument, and one live encoder.
        OpusCodec codec{std::filesystem::path(QUILLON_FAKE_OPUS)};
        EXPECT_EQ(fake.call<std::int32_t (*)()>("fake_opus_last_rate")(), 48000);
        EXPECT_EQ(fake.call<int (*)()>("fake_opus_last_channels")(), 2);
        EXPECT_EQ(fake.call<int (*)()>("fake_opus_last_application")(), 2049);
        EXPECT_EQ(fake.call<int (*)()>("fake_opus_live_encoders")(), 1);

        const auto packet = codec.encode(kSilence);
        EXPECT_EQ(packet, std::vector<std::uint8_t>(7, 0xAB));
        // 960 is samples per channel, half the 1920 floats handed in.
        EXPECT_EQ(fake.call<int (*)()>("fake_opus_last_frame_size")(), 960);
        EXPECT_EQ(fake.call<std::int32_t (*)()>("fake_opus_last_capacity")(), 4000);
    }
    // Leaving the scope destroyed the encoder while the library was still open, so no encoder
    // remains live.
    EXPECT_EQ(fake.call<int (*)()>("fake_opus_live_encoders")(), 0);
}

struct CreateCase {
    int error;
    bool null;
    std::string detail;
};

TEST(OpusCodecTest, ARefusedCreationIsCreateFailedAndTheLibraryIsClosed) {
    // Both a non-OK error code and a null encoder with error 0 count as a refused creation, and
    // the detail carries the error number.
    const CreateCase cases[] = {
        {-3, false, "Opus音声圧縮器を開始できませんでした（-3）。"},
        {-1, false, "Opus音声圧縮器を開始できませんでした（-1）。"},
        {0, true, "Opus音声圧縮器を開始できませんでした（0）。"},
    };
    for (const auto& c : cases) {
        {
            FakeOpus fake(QUILLON_FAKE_OPUS);
            ASSERT_TRUE(fake.loaded());
            fake.call<void (*)(int)>("fake_opus_set_create_error")(c.error);
            fake.call<void (*)(int)>("fake_opus_set_create_null")(c.null ? 1 : 0);
            expectFailure([] { OpusCodec codec{std::filesystem::path(QUILLON_FAKE_OPUS)}; }, "OPUS_CREATE_FAILED",
                          c.detail);
            EXPECT_EQ(fake.call<int (*)()>("fake_opus_live_encoders")(), 0);
        }
        EXPECT_FALSE(isLoaded(QUILLON_FAKE_OPUS));  // the codec's reference went with its failure
    }
}

TEST(OpusCodecTest, ANonPositiveEncodeResultIsEncodeFailed) {
    FakeOpus fake(QUILLON_FAKE_OPUS);
    OpusCodec codec{std::filesystem::path(QUILLON_FAKE_OPUS)};
    // Zero and negative results fail with the number in the detail, while 4000, the whole
    // capacity, is still a valid packet length.
    for (std::int32_t result : {0, -2, -3}) {
        fake.call<void (*)(std::int32_t)>("fake_opus_set_encode_result")(result);
        expectFailure([&] { codec.encode(kSilence); }, "OPUS_ENCODE_FAILED",
                      "音声を圧縮できませんでした（" + std::to_string(result) + "）。");
    }
    fake.call<void (*)(std::int32_t)>("fake_opus_set_encode_result")(4000);
    EXPECT_EQ(codec.encode(kSilence).size(), 4000u);
}

// Counts upward zero crossings of one channel and turns them into a frequency.
double frequencyOf(const std::vector<float>& interleaved, std::size_t channel, double rate) {
    // With n upward crossings between samples first and last, n-1 whole cycles span last-first
    // samples. For 1000 Hz at 48 kHz the crossings fall 48 samples apart, so 10 crossings span 432
    // samples and give 9 × 48000 / 432 = 1000.
    std::size_t first = 0, last = 0, crossings = 0;
    // i counts stereo frames, so interleaved index 2*i+channel selects one channel.
    for (std::size_t i = 1; i < interleaved.size() / 2; ++i) {
        const float a = interleaved[2 * (i - 1) + channel];
        const float b = interleaved[2 * i + channel];
        if (a < 0 && b >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // Fewer than two crossings leave no measurable period, which is reported as 0.
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

TEST(OpusCodecTest, ATonePassesResamplerAndEncoderAndDecodesToTheSameFrequencies) {
    // Left 1000 Hz, right 440 Hz, captured at 44.1 kHz and handed over in 10 ms chunks.
    constexpr double kRate = 44100;
    // One second of audio: 44100 stereo frames with amplitude 0.5 on each channel.
    std::vector<float> input;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        input.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t)));
        input.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    StereoResampler resampler(kRate);
    OpusCodec codec;
    int error = 0;
    // A real decoder at the codec's rate and channel count checks the packets independently of the
    // codec.
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);

    std::vector<float> decoded;
    std::vector<float> pcm(960 * 2);
    std::size_t packets = 0;
    // Steps 882 floats, that is 441 stereo frames or 10 ms at 44.1 kHz, and the min clamps the
    // last chunk.
    for (std::size_t at = 0; at < input.size(); at += 2 * 441) {
        const std::vector<float> chunk(
            input.begin() + static_cast<std::ptrdiff_t>(at),
            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 2 * 441)));
        // The resampler returns however many whole 48 kHz frames the chunk completed, possibly
        // none.
        for (const auto& frame : resampler.append(chunk)) {
            const auto packet = codec.encode(frame);
            ASSERT_GE(packet.size(), 1u);
            ++packets;
            const int samples =
                opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0);
            ASSERT_EQ(samples, 960);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
    }
    opus_decoder_destroy(decoder);

    EXPECT_GE(packets, 49u);  // one second of sound, one frame behind
    // Skips the encoder's first 100 ms while it settles.
    const std::vector<float> settled(decoded.begin() + 2 * 4800, decoded.end());
    // The 5 Hz tolerance per channel also shows that left and right were not swapped.
    EXPECT_NEAR(frequencyOf(settled, 0, 48000), 1000.0, 5.0);
    EXPECT_NEAR(frequencyOf(settled, 1, 48000), 440.0, 5.0);

    double energy = 0;
    // Only the left channel (even indexes) is summed. Divided by the frame count this gives the
    // mean square, and a sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354.
    for (std::size_t i = 0; i < settled.size(); i += 2) energy += double(settled[i]) * settled[i];
    const double rms = std::sqrt(energy / static_cast<double>(settled.size() / 2));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.1);
}

}  // namespace
}  // namespace quillon
