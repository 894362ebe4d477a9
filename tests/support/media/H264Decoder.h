#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::testing {

// Decodes what the host sends with libavcodec, for tests only: access units of NAL units
// (without start codes) in, BGRA pictures out.
class H264Decoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bgra;  // tightly packed rows
        bool keyFrame = false;
        // {blue, green, red, alpha}
        std::array<std::uint8_t, 4> pixel(int x, int y) const;
    };

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Returns the pictures the decoder produced for this access unit (with a low-delay decoder,
    // one per picture). Throws std::runtime_error when libavcodec rejects the data.
    std::vector<Picture> decode(const std::vector<std::vector<std::uint8_t>>& units);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillon::testing
