/*
 * Builds RTP packets by hand and sends them through a loopback datagram socket opened by the
 * constructor. sendNAL decides whether an H.264 unit fits in one packet or must be cut into FU-A
 * fragments. Every packet, whole or fragment, passes through sendPacket, which advances the shared
 * sequence number, writes the 12-byte header and sends. The sequence starts at a random value,
 * while the SSRC and payload type stay fixed for the sender's life.
 */
#include "host/media/RTPSender.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <vector>

#include "host/core/HostFailure.h"

namespace quillon {

namespace {

// Keeps the low 16 bits of one random_device draw. The first packet carries this value plus one,
// because sendPacket increments before it writes.
std::uint16_t randomSequence() {
    std::random_device device;
    return static_cast<std::uint16_t>(device() & 0xFFFFu);
}

// Writes in network byte order, most significant byte first: 0x1234 becomes 0x12, 0x34.
void putBE16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

void putBE32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Type 28 replaces the NAL type in the low five bits of the FU indicator. The start and end flags
// are the top two bits of the FU header.
constexpr std::uint8_t kFUAType = 28;
constexpr std::uint8_t kFUStart = 0x80;
constexpr std::uint8_t kFUEnd = 0x40;

}  // namespace

RTPSender::RTPSender(DatagramNetwork& network, std::int64_t port, std::uint8_t payloadType, std::uint32_t ssrc)
    : ssrc_(ssrc), payloadType_(payloadType), sequence_(randomSequence()) {
    // The range is checked first, so the narrowing cast to uint16 below cannot change the port.
    if (port < 1 || port > 65535) {
        throw HostFailure("INVALID_PORT", "映像の受け口が不正です。");
    }
    try {
        socket_ = network.openLoopback(static_cast<std::uint16_t>(port));
    } catch (const std::system_error&) {
        socket_.reset();  // reported below, as when no socket came back
    }
    // A thrown system_error and a null socket both end here as RTP_SOCKET_FAILED.
    if (!socket_) {
        throw HostFailure("RTP_SOCKET_FAILED", "映像の送信口を作成できませんでした。");
    }
}

RTPSender::~RTPSender() = default;

void RTPSender::sendPacket(std::span<const std::uint8_t> payload, std::uint32_t timestamp, bool marker) {
    ++sequence_;  // wraps from 65535 to 0; spent even if the send below fails

    std::vector<std::uint8_t> packet(kHeaderSize + payload.size());
    // 0x80 is version 2, with the padding bit, the extension bit and the CSRC count all zero.
    packet[0] = 0x80;
    // For payload type 111 (0x6F) with the marker set, this byte is 0xEF.
    packet[1] = static_cast<std::uint8_t>((payloadType_ & 0x7F) | (marker ? 0x80 : 0x00));
    putBE16(&packet[2], sequence_);
    putBE32(&packet[4], timestamp);
    putBE32(&packet[8], ssrc_);
    std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);

    std::size_t sent = 0;
    try {
        sent = socket_->send(packet);
    } catch (const std::system_error&) {
        sent = 0;
    }
    // A short send counts as a failure, just as an exception does.
    if (sent != packet.size()) {
        throw HostFailure("RTP_SEND_FAILED", "映像RTPを送れませんでした。");
    }
}

void RTPSender::sendNAL(std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool marker) {
    const std::size_t n = unit.size();
    if (n == 0) return;
    if (n <= kMaxSingleNAL) {
        sendPacket(unit, timestamp, marker);
        return;
    }

    // The indicator keeps the top three bits of the unit's first byte. The original type moves
    // into each FU header, and that first byte itself is never sent.
    const std::uint8_t indicator = static_cast<std::uint8_t>((unit[0] & 0xE0) | kFUAType);
    const std::uint8_t type = static_cast<std::uint8_t>(unit[0] & 0x1F);
    std::vector<std::uint8_t> payload;
    payload.reserve(2 + kMaxFragmentData);
    // Example: a 3000-byte unit leaves 2999 bytes after its header, sent as 1186, 1186 and 627.
    // Each full fragment packet is 12 + 2 + 1186 = 1200 bytes, the same as kMaxVideoPacket.
    for (std::size_t offset = 1; offset < n;) {
        const std::size_t take = std::min(n - offset, kMaxFragmentData);
        const bool last = offset + take == n;
        std::uint8_t header = type;
        if (offset == 1) header |= kFUStart;
        if (last) header |= kFUEnd;
        payload.assign({indicator, header});
        payload.insert(payload.end(), unit.begin() + static_cast<std::ptrdiff_t>(offset),
                       unit.begin() + static_cast<std::ptrdiff_t>(offset + take));
        sendPacket(payload, timestamp, marker && last);
        offset += take;
    }
}

}  // namespace quillon
