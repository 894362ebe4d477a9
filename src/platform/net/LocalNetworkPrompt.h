#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <vector>

struct ifaddrs;

namespace quillon::platform {

// Reaches out to the local network once, just before pairing starts, the way a system with a
// local-network permission prompt would need it: a UDP socket connected towards a made-up
// link-local IPv6 address on each broadcast-capable interface, then closed. Nothing is sent
// (connecting a datagram socket only picks a route). Linux has no such prompt; the probe is
// harmless and keeps pairing's first contact the same on every system.
//
// Stateless; runs on the caller's thread, every socket closed within the call.
struct LocalNetworkPrompt {
    using RandomByte = std::function<std::uint8_t()>;

    // The socket calls, replaceable in tests. `open` gives a descriptor or -1.
    struct Sockets {
        std::function<int()> open;
        std::function<void(int fd, const sockaddr_in6& target)> connect;
        std::function<void(int fd)> close;
    };

    // One target per link-local (fe80::/10) IPv6 address of an interface with the broadcast
    // flag, in the list's order: the address with its interface identifier (bytes 8 to 15)
    // replaced by random bytes, port 9, its flow information and scope id. Never fails; empty
    // when the interface list cannot be read.
    static std::vector<sockaddr_in6> linkLocalTargets();
    static std::vector<sockaddr_in6> linkLocalTargets(const ifaddrs* list, const RandomByte& random);

    // Connects and closes one IPv6 UDP socket per target; stops at the first socket that
    // cannot be made. Connect failures are ignored; nothing is reported.
    static void trigger();
    static void trigger(const std::vector<sockaddr_in6>& targets, const Sockets& sockets);

    static Sockets systemSockets();
};

}  // namespace quillon::platform
