/*
 * Resamples incrementally using three pieces of state: unconsumed input in source_, a fractional
 * read position phase_ counted in source frames from the start of source_, and interpolated output
 * waiting to fill a frame in encodedReady_. Each append interpolates while two neighbouring source
 * frames exist, drops the source frames already passed, and slices off every complete 1920-float
 * frame.
 */
#include "host/media/StereoResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/core/HostFailure.h"

namespace quillon {

StereoResampler::StereoResampler(double sourceRate) : sourceRate_(sourceRate) {
    // A NaN rate fails isfinite and is refused here too.
    if (!std::isfinite(sourceRate) || sourceRate < 8000 || sourceRate > 192000) {
        throw HostFailure("AUDIO_FORMAT_UNSUPPORTED", "音声の標本化周波数に対応できません。");
    }
}

std::vector<std::vector<float>> StereoResampler::append(const std::vector<float>& samples) {
    if (samples.size() % 2 != 0) {
        throw HostFailure("AUDIO_FRAME_INVALID", "音声フレームの長さが不正です。");
    }
    source_.insert(source_.end(), samples.begin(), samples.end());

    // The number of source frames advanced per output frame, for example 44100 / 48000 = 0.91875.
    const double step = sourceRate_ / kOutputRate;
    const auto frames = static_cast<std::int64_t>(source_.size() / 2);
    // Interpolation reads frames i and i+1. With 3 frames, phase 1.5 uses frames 1 and 2, while
    // phase 2.0 stops the loop.
    while (phase_ + 1 < static_cast<double>(frames)) {
        const auto i = static_cast<std::size_t>(phase_);
        const auto t = static_cast<float>(phase_ - static_cast<double>(i));
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const float a = source_[2 * i + channel];
            const float b = source_[2 * i + 2 + channel];
            encodedReady_.push_back(a + (b - a) * t);
        }
        phase_ += step;
    }

    if (frames >= 1) {
        // Never drops the last frame, and shifts phase_ down by the same count so it still points
        // at the same sample. For example, 100 frames and phase 99.3 drop 99 frames, leaving phase
        // 0.3.
        const std::int64_t consumed = std::min(frames - 1, static_cast<std::int64_t>(phase_));
        if (consumed > 0) {
            source_.erase(source_.begin(), source_.begin() + 2 * consumed);
            phase_ -= static_cast<double>(consumed);
        }
    }

    std::vector<std::vector<float>> ready;
    std::size_t taken = 0;
    while (encodedReady_.size() - taken >= kFrameFloats) {
        const auto first = encodedReady_.begin() + static_cast<std::ptrdiff_t>(taken);
        ready.emplace_back(first, first + kFrameFloats);
        taken += kFrameFloats;
    }
    // A single erase after slicing, rather than one erase per frame.
    encodedReady_.erase(encodedReady_.begin(), encodedReady_.begin() + static_cast<std::ptrdiff_t>(taken));
    return ready;
}

void StereoResampler::reset() {
    source_.clear();
    encodedReady_.clear();
    phase_ = 0;
}

}  // namespace quillon
