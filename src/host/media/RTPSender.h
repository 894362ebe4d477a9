#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/media/DatagramNetwork.h"
#include "host/media/DatagramSocket.h"

namespace quillon {

// Sends one RTP stream as UDP datagrams to 127.0.0.1:<port>, where the transport helper picks
// the media up. It only sends: it never binds, connects or receives, and writes no RTCP.
//
// Every packet has the fixed 12-byte header (version 2, no padding, extension or CSRC list).
// H.264 units longer than kMaxSingleNAL bytes are split into FU-A fragments (RFC 6184), which
// keeps every video datagram at kMaxVideoPacket bytes or less.
//
// A sender is driven from one thread at a time and has no lock.
class RTPSender {
public:
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr std::size_t kMaxSingleNAL = 1188;
    static constexpr std::size_t kMaxFragmentData = 1186;
    static constexpr std::size_t kMaxVideoPacket = kHeaderSize + kMaxSingleNAL;

    // Throws HostFailure "INVALID_PORT" for a port outside 1...65535 and "RTP_SOCKET_FAILED"
    // when `network` cannot open a UDP socket.
    RTPSender(DatagramNetwork& network, std::int64_t port, std::uint8_t payloadType, std::uint32_t ssrc);
    virtual ~RTPSender();

    RTPSender(const RTPSender&) = delete;
    RTPSender& operator=(const RTPSender&) = delete;

    std::uint32_t ssrc() const noexcept { return ssrc_; }
    std::uint8_t payloadType() const noexcept { return payloadType_; }

    // One H.264 NAL unit without start code or length prefix. The marker goes on the unit's
    // last packet. An empty unit sends nothing. Throws HostFailure "RTP_SEND_FAILED"; a failed
    // fragment ends the unit.
    void sendNAL(std::span<const std::uint8_t> unit, std::uint32_t timestamp, bool marker);

    // Exactly one packet with `payload`. The sequence number is used up even when the send
    // fails. Throws HostFailure "RTP_SEND_FAILED".
    void sendPacket(std::span<const std::uint8_t> payload, std::uint32_t timestamp, bool marker);

private:
    std::uint32_t ssrc_;
    std::uint8_t payloadType_;
    std::unique_ptr<DatagramSocket> socket_;
    std::uint16_t sequence_;
};

}  // namespace quillon
