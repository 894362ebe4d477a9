#include "vellicor/local/LocalAddress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vellicor/local/FakeInterfaces.h"

namespace vellicor {
namespace {

using ::testing::ElementsAre;
using testing::FakeInterfaces;
using Family = LocalInterfaces::Family;

TEST(LocalAddressTest, PrivateRanges) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.168.0.7", true},
        {"192.169.0.1", false},
        {"169.254.1.1", false},
        {"100.64.0.1", false},
        {"127.0.0.1", false},
        {"8.8.8.8", false},
        {"192.0.2.10", false},
        {"fd00::1", true},
        {"fc00::1", true},
        {"fe80::1", false},
        {"::1", false},
        {"2001:db8::1", false},
        {"fd12::5", true},
        {"example.com", false},
        {"", false},
        {"10.0.0", false},
        {"010.0.0.1", false},
        {"10.0.0.1 ", false},
        // A NUL ends the text for a C parser; it must not cut a longer text down to an address.
        {std::string("10.0.0.1\0x", 10), false},
        {std::string("fd00::1\0", 8), false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LocalAddress::isPrivate(text), expected) << text;
}

TEST(LocalAddressTest, ReachOrderTables) {
    using IA = LocalAddress::InterfaceAddress;
    struct Case {
        std::vector<IA> entries;
        std::set<std::string> route;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The route address first, then the physical IPv6 address, then the virtual interface.
        {{{"192.168.1.20", "en0"}, {"10.8.0.2", "utun3"}, {"fd12::5", "en0"}},
         {"192.168.1.20"},
         {"192.168.1.20", "fd12::5", "10.8.0.2"}},
        // No route: the system's order stands.
        {{{"10.0.0.5", "en1"}, {"192.168.0.7", "en0"}}, {}, {"10.0.0.5", "192.168.0.7"}},
        // Every virtual prefix sorts after a physical interface.
        {{{"192.168.2.1", "bridge100"},
          {"172.17.0.1", "docker0"},
          {"192.168.3.1", "vmnet8"},
          {"192.168.4.1", "vboxnet0"},
          {"192.168.5.1", "virbr0"},
          {"172.18.0.1", "br-1a2b"},
          {"10.1.0.1", "veth9"},
          {"10.2.0.1", "tun0"},
          {"10.3.0.1", "tap0"},
          {"10.4.0.1", "utun0"},
          {"192.168.1.9", "eth0"}},
         {},
         {"192.168.1.9", "192.168.2.1", "172.17.0.1", "192.168.3.1", "192.168.4.1", "192.168.5.1", "172.18.0.1",
          "10.1.0.1", "10.2.0.1", "10.3.0.1", "10.4.0.1"}},
        // An address on two interfaces occurs once, at its first place in reach order.
        {{{"10.0.0.9", "tap1"}, {"192.168.1.5", "wlan0"}, {"10.0.0.9", "eth0"}}, {}, {"192.168.1.5", "10.0.0.9"}},
        // Virtual IPv4 before virtual IPv6; the route outranks a virtual interface.
        {{{"fd00::9", "tun1"}, {"10.9.0.1", "tun1"}, {"10.7.0.1", "tun2"}},
         {"10.7.0.1"},
         {"10.7.0.1", "10.9.0.1", "fd00::9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalAddress::byReach(c.entries, c.route), c.expected);
}

TEST(LocalAddressTest, CurrentFiltersAndOrdersInjectedInterfaces) {
    FakeInterfaces fake;
    auto down = FakeInterfaces::entry("eth1", "10.0.0.1");
    down.up = false;
    auto loop = FakeInterfaces::entry("lo", "127.0.0.1");
    loop.loopback = true;
    auto link = FakeInterfaces::entry("eth0", "");
    link.family = Family::other;
    link.address.reset();
    auto loopPrivate = FakeInterfaces::entry("lo0", "10.10.10.10");
    loopPrivate.loopback = true;
    fake.list = std::vector<LocalInterfaces::Entry>{
        link,
        down,
        loop,
        loopPrivate,
        FakeInterfaces::entry("utun3", "10.8.0.2"),
        FakeInterfaces::entry("en0", "fd12::5%en0"),
        FakeInterfaces::entry("en0", "fe80::1%en0"),
        FakeInterfaces::entry("en0", "203.0.113.5"),
        FakeInterfaces::entry("en0", "192.168.1.20"),
    };
    fake.route = "192.168.1.20";
    EXPECT_THAT(LocalAddress::current(fake), ElementsAre("192.168.1.20", "fd12::5", "10.8.0.2"));

    // Without a route the physical IPv4 address still leads, and the virtual one stays last.
    fake.route = "0.0.0.0";
    EXPECT_THAT(LocalAddress::current(fake), ElementsAre("192.168.1.20", "fd12::5", "10.8.0.2"));
    fake.route = "10.8.0.2";
    EXPECT_THAT(LocalAddress::current(fake), ElementsAre("10.8.0.2", "192.168.1.20", "fd12::5"));

    fake.list.reset();
    EXPECT_TRUE(LocalAddress::current(fake).empty());
}

TEST(LocalAddressTest, RouteProbe) {
    FakeInterfaces fake;
    EXPECT_TRUE(LocalAddress::routeAddresses(fake).empty());
    fake.route = "0.0.0.0";
    EXPECT_TRUE(LocalAddress::routeAddresses(fake).empty());
    fake.route = "192.168.1.20";
    EXPECT_EQ(LocalAddress::routeAddresses(fake), std::set<std::string>{"192.168.1.20"});
}

TEST(LocalAddressTest, PrefixLengths) {
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask4({255, 255, 255, 0}), Family::ipv4), 24);
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask4({255, 255, 254, 0}), Family::ipv4), 23);
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask4({255, 255, 255, 255}), Family::ipv4), 32);
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask4({0, 0, 0, 0}), Family::ipv4), 0);
    // Counting stops at the first byte that is not all ones.
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask4({255, 0, 255, 0}), Family::ipv4), 8);
    EXPECT_EQ(LocalAddress::prefixLength(FakeInterfaces::mask6({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
                                         Family::ipv6),
              64);
    // A shortened socket address counts its missing bytes as zero.
    auto shortened = FakeInterfaces::mask4({255, 255, 255, 255});
    shortened.resize(6);
    EXPECT_EQ(LocalAddress::prefixLength(shortened, Family::ipv4), 16);
    shortened.resize(3);
    EXPECT_EQ(LocalAddress::prefixLength(shortened, Family::ipv4), 0);
    EXPECT_EQ(LocalAddress::prefixLength({}, Family::ipv6), 0);
}

TEST(LocalAddressTest, NetworksOfInjectedInterfaces) {
    FakeInterfaces fake;
    auto loop = FakeInterfaces::entry("lo", "127.0.0.1", FakeInterfaces::mask4({255, 0, 0, 0}));
    loop.loopback = true;
    auto down = FakeInterfaces::entry("eth1", "10.0.0.1", FakeInterfaces::mask4({255, 0, 0, 0}));
    down.up = false;
    auto link = FakeInterfaces::entry("eth0", "");
    link.family = Family::other;
    link.address.reset();
    fake.list = std::vector<LocalInterfaces::Entry>{
        loop,
        down,
        link,
        FakeInterfaces::entry("eth0", "192.168.1.7", FakeInterfaces::mask4({255, 255, 255, 0})),
        FakeInterfaces::entry("eth0", "fe80::1%eth0",
                              FakeInterfaces::mask6({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
        FakeInterfaces::entry("wg0", "100.64.0.2"),
        FakeInterfaces::entry("wg0", "2001:db8::2"),
    };
    const std::vector<LocalAddress::Network> expected = {
        {"192.168.1.7", 24}, {"fe80::1", 64}, {"100.64.0.2", 32}, {"2001:db8::2", 128}};
    EXPECT_EQ(LocalAddress::networks(fake), expected);
}

TEST(LocalAddressTest, NoConnectionCodes) {
    using N = LocalAddress::Network;
    const std::vector<std::string> qr = {"192.168.1.20"};
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {{"192.168.1.7", 24}}, true), "local_network_denied");
    EXPECT_EQ(LocalAddress::noConnectionCode({}, {}, true), "local_network_denied");
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {N{"192.168.1.7", 24}}, false), "not_answering");
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {N{"192.168.2.7", 24}}, false), "unreachable_same_wifi");
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {N{"fe80::1", 64}, N{"fd00::1", 0}}, false), "unreachable_same_wifi");
    // Prefix 0 (or less) takes every address of the family; the bits beyond whole bytes count.
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {N{"10.0.0.1", 0}}, false), "not_answering");
    EXPECT_EQ(LocalAddress::noConnectionCode(qr, {N{"10.0.0.1", -3}}, false), "not_answering");
    EXPECT_EQ(LocalAddress::noConnectionCode({"192.168.1.20"}, {N{"192.168.1.30", 29}}, false),
              "unreachable_same_wifi");
    EXPECT_EQ(LocalAddress::noConnectionCode({"192.168.1.20"}, {N{"192.168.1.30", 28}}, false), "not_answering");
    EXPECT_EQ(LocalAddress::noConnectionCode({"fd00::5"}, {N{"fd00::9", 64}}, false), "not_answering");
    EXPECT_EQ(LocalAddress::noConnectionCode({"host.local"}, {N{"10.0.0.1", 0}}, false), "unreachable_same_wifi");
}

TEST(LocalAddressTest, Diagnostic) {
    const std::vector<LocalAddress::Network> networks = {{"192.168.1.7", 24}, {"fe80::1", 64}, {"junk", 8}};
    EXPECT_EQ(LocalAddress::diagnostic({"192.168.1.20", "10.0.0.1"}, networks, false),
              "phone networks v4=1 v6=1, qr addresses 2, inside 1, denied false");
    EXPECT_EQ(LocalAddress::diagnostic({}, {}, true),
              "phone networks v4=0 v6=0, qr addresses 0, inside 0, denied true");
}

}  // namespace
}  // namespace vellicor
