#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon {

// One captured picture as the window capture hands it to the encoder: 8-bit BGRA pixels
// (blue, green, red, alpha in memory order), top row first. The pixels are borrowed and only
// valid for the duration of the call that receives the frame.
struct VideoFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerRow = 0;
    std::span<const std::uint8_t> bgra;
    // When the picture was taken, on the capture's own clock; it becomes the RTP timestamp.
    std::chrono::nanoseconds presentationTime{0};

    // A frame without pixels carries no image and is skipped by the encoder.
    bool hasImage() const noexcept { return !bgra.empty(); }

    // True when the pixel span covers the rows the geometry describes.
    bool isConsistent() const noexcept {
        if (width <= 0 || height <= 0) return false;
        const auto rowBytes = static_cast<std::size_t>(width) * 4;
        if (bytesPerRow < 0 || static_cast<std::size_t>(bytesPerRow) < rowBytes) return false;
        const auto needed = static_cast<std::size_t>(bytesPerRow) * static_cast<std::size_t>(height - 1) + rowBytes;
        return bgra.size() >= needed;
    }
};

}  // namespace quillon
