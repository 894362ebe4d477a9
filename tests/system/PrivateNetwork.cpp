/*
 * Finds whether the machine has a private IPv4 address and, when it has none, gives the calling
 * thread a network namespace that has one. present scans the interfaces, enter makes the namespace
 * and builds its links by running the ip tool once per step, and ensure tries present before
 * enter. Failures come back as text, an empty string meaning success.
 */
#include "PrivateNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/x11/TestProcess.h"

namespace quillon::systemtest {

bool PrivateNetwork::present() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (auto* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const auto a = address >> 24;
        const auto b = (address >> 16) & 0xff;
        found = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
    }
    ::freeifaddrs(list);
    return found;
}

std::string PrivateNetwork::enter() {
    // When unshare fails, the thread stays in its own namespace and nothing is changed.
    if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
    const std::string address = std::string(kAddress) + "/24";
    // Loopback first, then the veth pair, the address on one end, and both ends up; the addressed
    // end must be up for present to count it.
    const std::vector<std::vector<std::string>> steps{
        {"link", "set", "lo", "up"},
        {"link", "add", "quillon0", "type", "veth", "peer", "name", "quillon1"},
        {"addr", "add", address, "dev", "quillon0"},
        {"link", "set", "quillon1", "up"},
        {"link", "set", "quillon0", "up"},
    };
    for (const auto& step : steps) {
        try {
            quillon::testing::TestProcess ip("ip", step, {});
            const auto status = ip.wait(std::chrono::seconds(20));
            if (status != 0) return "ip " + step[0] + " " + step[1] + " " + step[2] + " failed";
        } catch (const std::exception& error) {
            return std::string("ip: ") + error.what();
        }
    }
    // The namespace is judged by the same present check as the machine itself.
    return present() ? "" : "the namespace's address is not usable";
}

std::string PrivateNetwork::ensure() { return present() ? "" : enter(); }

}  // namespace quillon::systemtest
