/*
 * Decodes the RTP video stream a test receives until a wanted picture turns up, and compares
 * decoded BGRA pixels with an #rrggbb colour. waitFor runs each packet through receiver,
 * depacketizer and decoder in that order, recording the timestamp of every access unit it decodes.
 */
#include "X11Fixture.h"

#include <cstdlib>

namespace quillon::platform::testing {

std::optional<DecodedStream::Picture> DecodedStream::waitFor(const std::function<bool(const Picture&)>& wanted,
                                                             std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // The time left is recomputed on each pass, so no single receive can wait past the overall
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto packet = receiver_.receive(left);
        // Nothing received within the time left ends the wait with no picture.
        if (!packet) break;
        depacketizer_.push(*packet);
        for (const auto& unit : depacketizer_.takeAccessUnits()) {
            timestamps_.push_back(unit.timestamp);
            std::vector<std::vector<std::uint8_t>> units;
            for (const auto& u : unit.units) units.push_back(u.bytes);
            for (auto& picture : decoder_.decode(units)) {
                // Returning here leaves any later access units of the same batch undecoded and
                // absent from timestamps_.
                if (wanted(picture)) return picture;
            }
        }
    }
    return std::nullopt;
}

bool near(const std::array<std::uint8_t, 4>& bgra, std::uint32_t rgb, int tolerance) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF);
    const int g = static_cast<int>((rgb >> 8) & 0xFF);
    const int b = static_cast<int>(rgb & 0xFF);
    // The pixel is in BGRA order, so red is compared with index 2: for 0xff0000, r = 255, g = 0, b
    // = 0.
    return std::abs(bgra[2] - r) <= tolerance && std::abs(bgra[1] - g) <= tolerance &&
           std::abs(bgra[0] - b) <= tolerance;
}

bool centreIs(const DecodedStream::Picture& picture, std::uint32_t rgb) {
    // Integer halving picks the lower-right of the middle pixels for even sizes, for example (200,
    // 150) in a 400 by 300 picture.
    return near(picture.pixel(picture.width / 2, picture.height / 2), rgb);
}

}  // namespace quillon::platform::testing
