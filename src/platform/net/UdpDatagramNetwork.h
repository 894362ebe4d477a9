#pragma once

#include <cstdint>
#include <memory>

#include "host/media/DatagramNetwork.h"

namespace quillon::platform {

// Loopback UDP senders over plain POSIX sockets: close-on-exec, so the helper processes the
// host starts never inherit a media socket; never bound, connected or read.
class UdpDatagramNetwork : public DatagramNetwork {
public:
    std::unique_ptr<DatagramSocket> openLoopback(std::uint16_t port) override;
};

}  // namespace quillon::platform
