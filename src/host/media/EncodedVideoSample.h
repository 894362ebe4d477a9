#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon {

// One encoded picture as the compression session hands it back. The spans are borrowed from
// the session and are valid only during the output call.
struct EncodedVideoSample {
    // The whole frame as one contiguous byte range: NAL units, each preceded by its 4-byte
    // big-endian length. Absent when the session cannot expose the data contiguously.
    std::optional<std::span<const std::uint8_t>> data;

    // The frame's presentation time, copied from the frame that was submitted.
    std::chrono::nanoseconds presentationTime{0};

    // False for an IDR picture; true for any frame a decoder cannot start from.
    bool notSync = false;

    // The stream's parameter sets: index 0 the sequence parameter set, index 1 the picture
    // parameter set, each one NAL unit without prefix. A missing or empty entry cannot be read.
    std::vector<std::span<const std::uint8_t>> parameterSets;
};

}  // namespace quillon
