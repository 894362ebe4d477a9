/*
 * Lists the machine's interfaces from getifaddrs as Entry values and finds the IPv4 source address
 * the kernel picks for the probe address. getifaddrs yields one node per address, so an interface
 * appears once for each address it holds, and nodes without an address still give an entry with
 * family other.
 */
#include "platform/net/LinuxInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quillon::platform {

namespace {

using Family = vellicor::LocalInterfaces::Family;

Family familyOf(int af) {
    switch (af) {
        case AF_INET: return Family::ipv4;
        case AF_INET6: return Family::ipv6;
        default: return Family::other;
    }
}

// 16 bytes for sockaddr_in, 28 for sockaddr_in6, and 0 for any other family, which skips both
// address and netmask.
socklen_t lengthOf(Family family) {
    switch (family) {
        case Family::ipv4: return sizeof(sockaddr_in);
        case Family::ipv6: return sizeof(sockaddr_in6);
        default: return 0;
    }
}

struct IfaddrsFree {
    void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::vector<LinuxInterfaces::Entry>> LinuxInterfaces::entries() {
    ifaddrs* raw = nullptr;
    // Failure gives nullopt, which is distinct from an empty list.
    if (getifaddrs(&raw) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

    std::vector<Entry> out;
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        Entry e;
        e.name = ifa->ifa_name ? ifa->ifa_name : "";
        e.up = (ifa->ifa_flags & IFF_UP) != 0;
        e.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        e.family = ifa->ifa_addr ? familyOf(ifa->ifa_addr->sa_family) : Family::other;
        const socklen_t length = lengthOf(e.family);
        if (ifa->ifa_addr && length > 0) {
            char host[1025];
            // NI_NUMERICHOST means no name lookup; a failed conversion leaves the address unset.
            if (getnameinfo(ifa->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
                e.address = std::string(host);
            }
        }
        if (ifa->ifa_netmask && length > 0) {
            // The whole socket address structure is copied, family and port fields included, so an
            // IPv4 netmask is 16 bytes, not 4.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(ifa->ifa_netmask);
            e.netmask = std::vector<std::uint8_t>(bytes, bytes + length);
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::string> LinuxInterfaces::routeProbe() {
    // Fd closes the socket on every return path.
    Fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kProbePort);
    if (inet_pton(AF_INET, kProbeAddress, &target.sin_addr) != 1) return std::nullopt;
    // Fails when the kernel has no route to the probe address, and the probe then gives nullopt.
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    char text[16];
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

}  // namespace quillon::platform
