// The network the pairing server needs: a private address on an interface that is up and not
// loopback, as a computer on a home or office network has. A build machine may have none (a
// documentation or public address only); the join test then makes one of its own in a
// network namespace, so that nothing of the machine's own network is touched.
#pragma once

#include <string>

namespace quillon::systemtest {

struct PrivateNetwork {
    // Whether an interface that is up and not loopback carries an IPv4 address in 10/8,
    // 172.16/12 or 192.168/16.
    static bool present();

    // Moves the calling thread, and so every thread and process it starts afterwards, into a
    // network namespace of its own whose loopback is up and whose veth pair carries
    // `kAddress`/24. Sockets made before stay where they were. Returns why it failed, or "".
    static std::string enter();

    // Present already, or entered; why neither worked otherwise ("").
    static std::string ensure();

    static constexpr const char* kAddress = "10.213.0.1";
};

}  // namespace quillon::systemtest
