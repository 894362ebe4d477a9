#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/media/RtpPacket.h"

namespace quillon::testing {

// A UDP socket on 127.0.0.1 with a free port and a receive buffer large enough for a burst of
// several encoded frames, standing in for the transport helper's media port.
class RtpReceiver {
public:
    RtpReceiver();
    ~RtpReceiver();
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    // The next datagram, waiting at most `timeout`; nothing when none came.
    std::optional<RtpPacket> receive(std::chrono::milliseconds timeout);

    // Every datagram already queued, without waiting.
    std::vector<RtpPacket> drain();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace quillon::testing
