#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vellicor/local/LocalInterfaces.h"

namespace vellicor::testing {

// An interface list and route probe handed in by the test.
class FakeInterfaces : public LocalInterfaces {
public:
    std::optional<std::vector<Entry>> list = std::vector<Entry>{};
    std::optional<std::string> route;

    std::optional<std::vector<Entry>> entries() override { return list; }
    std::optional<std::string> routeProbe() override { return route; }

    // An up, non-loopback entry; the family follows from the text.
    static Entry entry(std::string name, std::string address, std::optional<std::vector<std::uint8_t>> netmask = {}) {
        Entry e;
        e.name = std::move(name);
        e.up = true;
        e.family = address.find(':') != std::string::npos ? Family::ipv6 : Family::ipv4;
        e.address = std::move(address);
        e.netmask = std::move(netmask);
        return e;
    }

    // A socket address holding a netmask: family bytes, then the mask from offset 4 (IPv4) or
    // 8 (IPv6), as long as the system would make it.
    static std::vector<std::uint8_t> mask4(std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> sa(16, 0);
        sa[0] = 2;
        for (std::size_t i = 0; i < bytes.size(); ++i) sa[4 + i] = bytes[i];
        return sa;
    }
    static std::vector<std::uint8_t> mask6(std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> sa(28, 0);
        sa[0] = 10;
        for (std::size_t i = 0; i < bytes.size(); ++i) sa[8 + i] = bytes[i];
        return sa;
    }
};

}  // namespace vellicor::testing
