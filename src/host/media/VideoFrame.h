#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillon {

// One captured picture as the window capture hands it to the encoder: 8-bit BGRA pixels
// (blue, green, red, alpha in memory order), top row first. The pixels are borrowed and only
// valid for the duration of the call that receives the frame.
struct VideoFrame {
    // The rows [top, bottom) of the picture.
    struct Rows {
        std::int32_t top = 0;
        std::int32_t bottom = 0;
    };

    VideoFrame() = default;
    VideoFrame(std::int32_t width, std::int32_t height, std::int32_t bytesPerRow, std::span<const std::uint8_t> bgra,
               std::chrono::nanoseconds presentationTime,
               std::optional<std::span<const Rows>> changedRows = std::nullopt)
        : width(width),
          height(height),
          bytesPerRow(bytesPerRow),
          bgra(bgra),
          presentationTime(presentationTime),
          changedRows(changedRows) {}

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerRow = 0;
    std::span<const std::uint8_t> bgra;
    // When the picture was taken, on the capture's own clock; it becomes the RTP timestamp.
    std::chrono::nanoseconds presentationTime{0};
    // The rows that differ from the stream's previous frame, borrowed like the pixels. Absent
    // when the source cannot tell, which means that any row may have changed; an empty list
    // means that none did.
    std::optional<std::span<const Rows>> changedRows;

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
