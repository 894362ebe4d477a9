#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quillon::testing {

// Interleaved stereo sine of `frames` frames at `rate`, both channels alike, continuing from
// frame `first` so consecutive calls join without a click.
std::vector<float> stereoTone(double frequency, double rate, std::size_t frames, std::size_t first = 0,
                              float amplitude = 0.5f);

// Power of one frequency in the left channel of interleaved stereo (Goertzel), normalised by
// the number of frames: about amplitude² / 4 for a pure tone at that frequency.
double tonePower(std::span<const float> stereo, double rate, double frequency);

// Mean square of the left channel.
double meanSquare(std::span<const float> stereo);

}  // namespace quillon::testing
