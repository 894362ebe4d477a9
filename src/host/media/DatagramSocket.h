#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon {

// A UDP socket that sends to one fixed loopback port and never receives. Driven from one
// thread at a time; dropping it closes the socket.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    // Hands one datagram to the network and gives how many of its bytes were sent. Throws
    // std::system_error when the send fails.
    virtual std::size_t send(std::span<const std::uint8_t> datagram) = 0;
};

}  // namespace quillon
