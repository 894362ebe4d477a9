#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellicor/local/LocalInterfaces.h"

namespace vellicor {

// Which of this device's addresses go into a pairing QR and in which order the reader should
// try them, whether an address is private, the reading device's own networks, and the code and
// log line for a reader that could not connect. Stateless; every operation may run anywhere.
class LocalAddress {
public:
    struct InterfaceAddress {
        std::string address;    // numeric text without zone
        std::string interface;  // the interface's system name
        friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
    };

    struct Network {
        std::string address;
        int prefix = 0;
        friend bool operator==(const Network&, const Network&) = default;
    };

    // Name prefixes of virtual interfaces; their addresses are tried after physical ones.
    // ("tun" does not match "utun", which is listed on its own.)
    static constexpr std::array<std::string_view, 10> kVirtualInterfaces = {
        "docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "bridge", "tun", "tap", "utun"};

    // This device's private addresses in reach order, without duplicates.
    static std::vector<std::string> current(LocalInterfaces& interfaces);

    // 10/8, 172.16/12, 192.168/16 and fc00::/7; nothing else, and never a text that is not a
    // numeric address.
    static bool isPrivate(const std::string& text);

    // The default route's address first, then physical before virtual interfaces, then IPv4
    // before IPv6; the system's order among equals; the first occurrence of each address kept.
    static std::vector<std::string> byReach(const std::vector<InterfaceAddress>& entries,
                                            const std::set<std::string>& route);

    // The local IPv4 address of the default route, or the empty set.
    static std::set<std::string> routeAddresses(LocalInterfaces& interfaces);

    // Every address of this device that is up and not loopback, with its prefix length.
    static std::vector<Network> networks(LocalInterfaces& interfaces);

    // Leading one bits of a netmask socket address; a shortened mask counts its missing bytes
    // as zero.
    static int prefixLength(std::span<const std::uint8_t> netmask, LocalInterfaces::Family family);

    // "local_network_denied", "not_answering" or "unreachable_same_wifi".
    static std::string noConnectionCode(const std::vector<std::string>& qrAddresses,
                                        const std::vector<Network>& networks, bool denied);

    // One log line that says why a reader may not have reached the issuer; no address is shown.
    static std::string diagnostic(const std::vector<std::string>& qrAddresses, const std::vector<Network>& networks,
                                  bool denied);
};

}  // namespace vellicor
