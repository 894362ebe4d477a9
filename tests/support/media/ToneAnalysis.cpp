/*
 * Makes and measures test tones. stereoTone writes the same sine to both channels. tonePower runs
 * a Goertzel filter at one frequency over the left channel, and meanSquare averages the left
 * channel's squared samples.
 */
#include "support/media/ToneAnalysis.h"

#include <cmath>
#include <numbers>

namespace quillon::testing {

std::vector<float> stereoTone(double frequency, double rate, std::size_t frames, std::size_t first, float amplitude) {
    std::vector<float> out(frames * 2);
    const double step = 2 * std::numbers::pi * frequency / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        // Phase comes from the absolute frame index first + i, so a call with first = 480
        // continues exactly where a 480-frame call ended.
        const auto value = static_cast<float>(amplitude * std::sin(step * static_cast<double>(first + i)));
        out[2 * i] = value;
        out[2 * i + 1] = value;
    }
    return out;
}

double tonePower(std::span<const float> stereo, double rate, double frequency) {
    const std::size_t frames = stereo.size() / 2;
    if (frames == 0) return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0;
    double beforePrevious = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double current = stereo[2 * i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the final Goertzel state; dividing by frames squared keeps it
    // independent of the input length.
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    const double n = static_cast<double>(frames);
    return power / (n * n);
}

double meanSquare(std::span<const float> stereo) {
    const std::size_t frames = stereo.size() / 2;
    if (frames == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
    return sum / static_cast<double>(frames);
}

}  // namespace quillon::testing
