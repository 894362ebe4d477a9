/*
 * Reads the fixed 12-byte RTP header, with multi-byte fields in network byte order; the payload is
 * everything from byte 12 on, as found.
 */
#include "support/media/RtpPacket.h"

namespace quillon::testing {

std::optional<RtpPacket> RtpPacket::parse(std::span<const std::uint8_t> d) {
    if (d.size() < 12) return std::nullopt;
    RtpPacket p;
    p.version = d[0] >> 6;
    p.padding = (d[0] & 0x20) != 0;
    p.extension = (d[0] & 0x10) != 0;
    p.csrcCount = d[0] & 0x0F;
    p.marker = (d[1] & 0x80) != 0;
    p.payloadType = d[1] & 0x7F;
    p.sequence = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
    // Big-endian: the bytes 00 00 01 2C give timestamp 300.
    p.timestamp = (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
    p.ssrc = (std::uint32_t{d[8]} << 24) | (std::uint32_t{d[9]} << 16) | (std::uint32_t{d[10]} << 8) | d[11];
    p.payload.assign(d.begin() + 12, d.end());
    p.bytes.assign(d.begin(), d.end());
    return p;
}

}  // namespace quillon::testing
