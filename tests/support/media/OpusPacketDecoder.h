#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct OpusDecoder;

namespace quillon::testing {

// Decodes what the host sends back into 48 kHz interleaved stereo with libopus itself (linked
// here, in tests only), so a test hears what the viewer would.
class OpusPacketDecoder {
public:
    OpusPacketDecoder();
    ~OpusPacketDecoder();
    OpusPacketDecoder(const OpusPacketDecoder&) = delete;
    OpusPacketDecoder& operator=(const OpusPacketDecoder&) = delete;

    // Empty when the packet does not decode.
    std::vector<float> decode(std::span<const std::uint8_t> packet);

private:
    OpusDecoder* decoder_ = nullptr;
};

}  // namespace quillon::testing
