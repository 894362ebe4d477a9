#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "host/media/DatagramNetwork.h"
#include "host/media/RTPSender.h"
#include "support/media/RtpPacket.h"

namespace quillon::testing {

// A network whose sockets record their datagrams instead of sending them, and whose sends can
// be made to fail: the attempt with index `failAt` (0 = the first ever, over all its sockets)
// fails with a socket error when `failResult` is negative, else sends only `failResult` bytes.
class RecordingDatagrams : public DatagramNetwork {
public:
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::optional<std::size_t> failAt;
    std::ptrdiff_t failResult = -1;
    std::size_t attempts = 0;

    std::unique_ptr<DatagramSocket> openLoopback(std::uint16_t) override { return std::make_unique<Socket>(*this); }

private:
    struct Socket : DatagramSocket {
        explicit Socket(RecordingDatagrams& owner) : owner(owner) {}
        std::size_t send(std::span<const std::uint8_t> datagram) override {
            const std::size_t index = owner.attempts++;
            if (owner.failAt && *owner.failAt == index) {
                if (owner.failResult < 0) throw std::system_error(std::make_error_code(std::errc::io_error));
                return static_cast<std::size_t>(owner.failResult);
            }
            owner.datagrams.emplace_back(datagram.begin(), datagram.end());
            return datagram.size();
        }
        RecordingDatagrams& owner;
    };
};

// An RTP sender over its own RecordingDatagrams.
class RecordingRTPSender : public RecordingDatagrams, public quillon::RTPSender {
public:
    // Port 9 (discard) is valid and never written to: no datagram reaches the network.
    explicit RecordingRTPSender(std::uint8_t payloadType = 96, std::uint32_t ssrc = 0x11223344)
        : RTPSender(static_cast<RecordingDatagrams&>(*this), 9, payloadType, ssrc) {}

    std::vector<RtpPacket> packets() const {
        std::vector<RtpPacket> out;
        for (const auto& d : datagrams) out.push_back(*RtpPacket::parse(d));
        return out;
    }
};

}  // namespace quillon::testing
