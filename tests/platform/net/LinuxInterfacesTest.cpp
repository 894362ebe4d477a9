/*
 * Checks the Linux interface reader against the machine it runs on: the loopback entry with its
 * flags and netmask, that LocalAddress keeps loopback out of the address and network lists it
 * builds, and that the route probe yields either nothing or one dotted IPv4 address.
 */
#include "platform/net/LinuxInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/ip/address_v4.hpp>

#include "vellicor/local/LocalAddress.h"

namespace quillon::platform {
namespace {

using Family = vellicor::LocalInterfaces::Family;

// Every Linux system has its loopback interface; it tells whether the list is read right.
TEST(LinuxInterfacesTest, ListsTheLoopbackInterfaceWithItsNetmask) {
    LinuxInterfaces interfaces;
    const auto entries = interfaces.entries();
    ASSERT_TRUE(entries.has_value());
    // address is optional, so it is compared with an engaged optional holding the text; an entry
    // without an address never matches.
    const auto lo = std::find_if(entries->begin(), entries->end(), [](const auto& e) {
        return e.family == Family::ipv4 && e.address == std::optional<std::string>("127.0.0.1");
    });
    ASSERT_NE(lo, entries->end());
    EXPECT_TRUE(lo->up);
    EXPECT_TRUE(lo->loopback);
    ASSERT_TRUE(lo->netmask.has_value());
    EXPECT_EQ(lo->netmask->size(), 16u);  // the length comes from the family
    // Read as an IPv4 mask, the netmask must have eight leading one bits.
    EXPECT_EQ(vellicor::LocalAddress::prefixLength(*lo->netmask, Family::ipv4), 8);
}

TEST(LinuxInterfacesTest, LoopbackNeverReachesThePairingLists) {
    LinuxInterfaces interfaces;
    for (const auto& a : vellicor::LocalAddress::current(interfaces)) {
        // Every address current() returns must be private; an empty list passes.
        EXPECT_TRUE(vellicor::LocalAddress::isPrivate(a)) << a;
    }
    for (const auto& n : vellicor::LocalAddress::networks(interfaces)) {
        EXPECT_NE(n.address, "127.0.0.1");
        EXPECT_NE(n.address, "::1");
    }
}

TEST(LinuxInterfacesTest, RouteProbeGivesAnIPv4AddressOrNothing) {
    LinuxInterfaces interfaces;
    const auto route = interfaces.routeProbe();
    if (!route) GTEST_SKIP() << "no default route here";
    boost::system::error_code ec;
    // make_address_v4 sets ec for any text that is not a dotted IPv4 address, and the failure
    // message shows that text.
    boost::asio::ip::make_address_v4(*route, ec);
    EXPECT_FALSE(ec) << *route;
}

}  // namespace
}  // namespace quillon::platform
