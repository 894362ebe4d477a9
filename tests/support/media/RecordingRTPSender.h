#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/media/RTPSender.h"
#include "support/media/RtpPacket.h"

namespace quillon::testing {

// An RTP sender whose datagrams are recorded instead of sent, and whose sends can be made to
// fail: the attempt with index `failAt` (0 = the first ever) returns `failResult`.
class RecordingRTPSender : public quillon::RTPSender {
public:
    // Port 9 (discard) is valid and never written to: transmit() is replaced.
    explicit RecordingRTPSender(std::uint8_t payloadType = 96, std::uint32_t ssrc = 0x11223344)
        : RTPSender(9, payloadType, ssrc) {}

    std::vector<std::vector<std::uint8_t>> datagrams;
    std::optional<std::size_t> failAt;
    std::ptrdiff_t failResult = -1;
    std::size_t attempts = 0;

    std::vector<RtpPacket> packets() const {
        std::vector<RtpPacket> out;
        for (const auto& d : datagrams) out.push_back(*RtpPacket::parse(d));
        return out;
    }

protected:
    std::ptrdiff_t transmit(std::span<const std::uint8_t> datagram) override {
        const std::size_t index = attempts++;
        if (failAt && *failAt == index) return failResult;
        datagrams.emplace_back(datagram.begin(), datagram.end());
        return static_cast<std::ptrdiff_t>(datagram.size());
    }
};

}  // namespace quillon::testing
