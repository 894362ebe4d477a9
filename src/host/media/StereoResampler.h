#pragma once

#include <cstddef>
#include <vector>

namespace quillon {

// Converts interleaved 32-bit float stereo at any rate from 8 kHz to 192 kHz to 48 kHz by
// linear interpolation (no filtering, whatever the ratio) and cuts the result into 20 ms frames
// of 1920 floats (960 stereo frames). The last source frame is always kept so the next call can
// interpolate across the boundary, so a 48 kHz stream comes out one frame behind.
//
// A value type with no lock; the audio capture uses it on its one encode queue.
class StereoResampler {
public:
    static constexpr double kOutputRate = 48000;
    static constexpr std::size_t kFrameFloats = 1920;

    // Throws HostFailure "AUDIO_FORMAT_UNSUPPORTED" unless the rate is finite and within
    // 8000...192000 Hz.
    explicit StereoResampler(double sourceRate);

    // Appends interleaved samples and returns the complete 1920-float frames that became ready,
    // oldest first. Throws HostFailure "AUDIO_FRAME_INVALID" for an odd number of floats, leaving
    // the resampler unchanged.
    std::vector<std::vector<float>> append(const std::vector<float>& samples);

    // Forgets all pending input and output; the rate stays.
    void reset();

    double sourceRate() const noexcept { return sourceRate_; }
    const std::vector<float>& source() const noexcept { return source_; }
    const std::vector<float>& encodedReady() const noexcept { return encodedReady_; }
    double phase() const noexcept { return phase_; }

private:
    double sourceRate_;
    std::vector<float> source_;
    std::vector<float> encodedReady_;
    double phase_ = 0;
};

}  // namespace quillon
