/*
 * Tests the link-local prompt in two halves: linkLocalTargets turns an ifaddrs chain into IPv6
 * socket addresses whose low 64 bits come from a byte source, and trigger opens, connects and
 * closes one socket per target through injected callbacks. PromptInterfaceList builds ifaddrs
 * chains in memory and countingBytes gives predictable bytes, so targets can be compared exactly;
 * the last test runs both halves on the real interfaces.
 */
#include "platform/net/LocalNetworkPrompt.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace quillon::platform {
namespace {

// An interface list built in memory, linked in the order entries are added.
class PromptInterfaceList {
public:
    // Stores the address in a sockaddr_storage and chains a zeroed ifaddrs to the previous entry;
    // text containing ':' is parsed as IPv6 with the given scope and flow, any other text as IPv4,
    // which drops scope and flow.
    void add(unsigned flags, const char* address, std::uint32_t scope = 0, std::uint32_t flow = 0) {
        auto& storage = addresses_.emplace_back();
        std::memset(&storage, 0, sizeof storage);
        if (std::string(address).find(':') != std::string::npos) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
            six->sin6_family = AF_INET6;
            six->sin6_scope_id = scope;
            six->sin6_flowinfo = flow;
            inet_pton(AF_INET6, address, &six->sin6_addr);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&storage);
            four->sin_family = AF_INET;
            inet_pton(AF_INET, address, &four->sin_addr);
        }
        auto& entry = entries_.emplace_back();
        std::memset(&entry, 0, sizeof entry);
        entry.ifa_flags = flags;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }
    // Leaves ifa_addr null, an interface entry with no address, which the tests expect to be
    // skipped.
    void addWithoutAddress(unsigned flags) {
        auto& entry = entries_.emplace_back();
        std::memset(&entry, 0, sizeof entry);
        entry.ifa_flags = flags;
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }
    // Null for an empty list, which linkLocalTargets must accept as well.
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    // std::deque keeps earlier elements in place when emplace_back grows it, so the ifa_addr and
    // ifa_next pointers into these containers stay valid.
    std::deque<sockaddr_storage> addresses_;
    std::deque<ifaddrs> entries_;
};

std::string textOf(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

// Each call returns the next byte, starting at 0x10, so each target takes eight consecutive
// values: 0x10 to 0x17 for the first, 0x18 to 0x1f for the second.
LocalNetworkPrompt::RandomByte countingBytes() {
    return [next = std::uint8_t{0x10}]() mutable { return next++; };
}

TEST(LocalNetworkPromptTest, OneTargetPerLinkLocalAddressOfABroadcastInterface) {
    PromptInterfaceList list;
    list.add(IFF_BROADCAST | IFF_UP, "fe80::1:2:3:4", 3, 7);
    list.add(IFF_LOOPBACK | IFF_UP, "fe80::9", 1);        // no broadcast flag
    list.add(IFF_POINTOPOINT, "fe80::a", 5);               // tunnels neither
    list.add(IFF_BROADCAST, "febf:1:2:3:4:5:6:7", 4);      // fe80::/10, interface down: still counts
    list.add(IFF_BROADCAST, "fec0::1", 4);                 // outside fe80::/10
    list.add(IFF_BROADCAST | IFF_UP, "2001:db8::1", 3);   // global
    list.add(IFF_BROADCAST | IFF_UP, "::1", 3);
    list.add(IFF_BROADCAST | IFF_UP, "192.168.1.2");
    list.addWithoutAddress(IFF_BROADCAST | IFF_UP);
    list.add(IFF_BROADCAST | IFF_UP, "fe80::5", 3);        // a second address of one interface

    // Only entries with IFF_BROADCAST and an address inside fe80::/10 count, up or down; each
    // keeps its top 64 bits, scope and flow info and gets 8 new bytes, and skipped entries draw no
    // bytes, so fe80::5 gets 0x20 to 0x27.
    const auto targets = LocalNetworkPrompt::linkLocalTargets(list.head(), countingBytes());
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(textOf(targets[0].sin6_addr), "fe80::1011:1213:1415:1617");
    EXPECT_EQ(targets[0].sin6_scope_id, 3u);
    EXPECT_EQ(targets[0].sin6_flowinfo, 7u);
    EXPECT_EQ(targets[0].sin6_family, AF_INET6);
    // The port is stored in network byte order, hence ntohs.
    EXPECT_EQ(ntohs(targets[0].sin6_port), 9);
    EXPECT_EQ(textOf(targets[1].sin6_addr), "febf:1:2:3:1819:1a1b:1c1d:1e1f");
    EXPECT_EQ(targets[1].sin6_scope_id, 4u);
    EXPECT_EQ(textOf(targets[2].sin6_addr), "fe80::2021:2223:2425:2627");
}

TEST(LocalNetworkPromptTest, NoLinkLocalAddressMeansNoTargetAndNoSocket) {
    PromptInterfaceList list;
    list.add(IFF_BROADCAST | IFF_UP, "2001:db8::1");
    list.add(IFF_LOOPBACK | IFF_UP, "::1");
    EXPECT_TRUE(LocalNetworkPrompt::linkLocalTargets(list.head(), countingBytes()).empty());
    EXPECT_TRUE(LocalNetworkPrompt::linkLocalTargets(nullptr, countingBytes()).empty());
}

TEST(LocalNetworkPromptTest, EachTargetGetsOneSocketConnectedAndClosed) {
    std::vector<sockaddr_in6> targets(3);
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].sin6_scope_id = static_cast<std::uint32_t>(i + 1);
    struct Run {
        int failFrom;  // the first open that fails, -1 for none
        std::vector<std::string> calls;
    };
    // Targets are handled strictly in order, each socket is closed before the next opens, and a
    // failed open ends the run with no connect, no close and no further open.
    const std::vector<Run> runs{
        {-1, {"open", "connect 1", "close", "open", "connect 2", "close", "open", "connect 3", "close"}},
        {0, {"open"}},
        {1, {"open", "connect 1", "close", "open"}},
    };
    for (const auto& run : runs) {
        std::vector<std::string> calls;
        int opened = 0;
        LocalNetworkPrompt::Sockets sockets{
            [&] {
                calls.emplace_back("open");
                // Opens count up from 100; once failFrom opens have succeeded, every open returns
                // -1. With failFrom 1 the first open gives 100 and the second -1.
                return run.failFrom >= 0 && opened >= run.failFrom ? -1 : 100 + opened++;
            },
            [&](int, const sockaddr_in6& target) { calls.push_back("connect " + std::to_string(target.sin6_scope_id)); },
            [&](int) { calls.emplace_back("close"); },
        };
        LocalNetworkPrompt::trigger(targets, sockets);
        EXPECT_EQ(calls, run.calls) << run.failFrom;
    }
}

TEST(LocalNetworkPromptTest, RealInterfacesGiveFreshIdentifiersAndTheProbeReturns) {
    const auto first = LocalNetworkPrompt::linkLocalTargets();
    const auto second = LocalNetworkPrompt::linkLocalTargets();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The top 8 bytes, taken from the interface's address, match between calls; the low 8 come
        // from the default byte source and are expected to differ.
        EXPECT_EQ(std::memcmp(first[i].sin6_addr.s6_addr, second[i].sin6_addr.s6_addr, 8), 0);
        EXPECT_NE(std::memcmp(first[i].sin6_addr.s6_addr + 8, second[i].sin6_addr.s6_addr + 8, 8), 0);
    }
    // Sends the real prompt; the test only requires that it returns.
    LocalNetworkPrompt::trigger();
}

}  // namespace
}  // namespace quillon::platform
