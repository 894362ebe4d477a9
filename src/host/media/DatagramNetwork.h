#pragma once

#include <cstdint>
#include <memory>

#include "host/media/DatagramSocket.h"

namespace quillon {

// Opens the sockets through which media reaches the transport helper on this machine. The
// composition root passes the platform's network in; an RTPSender uses it only while it is
// being constructed.
class DatagramNetwork {
public:
    virtual ~DatagramNetwork() = default;

    // A socket that sends to 127.0.0.1:`port`, not inherited by child processes. Throws
    // std::system_error when none can be opened.
    virtual std::unique_ptr<DatagramSocket> openLoopback(std::uint16_t port) = 0;
};

}  // namespace quillon
