#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellicor {

// What the pairing code needs to know about this device's network interfaces, behind a seam:
// the system layer reads the interface list and probes the default route, and tests hand in
// lists of their own. The choices made from these facts live in `LocalAddress`. The
// composition root creates the system's and hands it to whoever asks for addresses.
class LocalInterfaces {
public:
    enum class Family { other, ipv4, ipv6 };

    // One entry of the interface address list, in the system's order.
    struct Entry {
        std::string name;  // the interface's system name, such as eth0
        bool up = false;
        bool loopback = false;
        Family family = Family::other;
        // The address as numeric text, as the system formats it (a scoped IPv6 address keeps
        // its "%zone"); none when the entry has no address or it could not be formatted.
        std::optional<std::string> address;
        // The netmask's raw socket address, as many bytes as the system provides (the layout of
        // sockaddr_in / sockaddr_in6: mask bytes from offset 4 or 8); none without a netmask.
        std::optional<std::vector<std::uint8_t>> netmask;
    };

    virtual ~LocalInterfaces() = default;

    // The interface address list; none when the system call failed.
    virtual std::optional<std::vector<Entry>> entries() = 0;

    // The local IPv4 address, as dotted text, that the system picks for a datagram socket
    // connected towards a public address (nothing is sent); none when any step failed.
    virtual std::optional<std::string> routeProbe() = 0;
};

}  // namespace vellicor
