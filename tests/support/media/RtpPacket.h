#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::testing {

// One received RTP packet, parsed without trusting it: fields as found on the wire.
struct RtpPacket {
    std::uint8_t version = 0;
    bool padding = false;
    bool extension = false;
    std::uint8_t csrcCount = 0;
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> bytes;  // the whole datagram

    // Nothing for a datagram shorter than the fixed 12-byte header.
    static std::optional<RtpPacket> parse(std::span<const std::uint8_t> datagram);
};

}  // namespace quillon::testing
