/*
 * Connects throwaway IPv6 datagram sockets to random addresses on the link-local network of each
 * broadcast-capable interface, then closes them. linkLocalTargets builds one target per link-local
 * address, keeping the interface's prefix and scope and drawing a random interface id. trigger
 * opens, connects and closes one socket per target. The randomness and the socket calls come in as
 * functions, so both can be replaced.
 */
#include "platform/net/LocalNetworkPrompt.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quillon::platform {

namespace {

constexpr std::uint16_t kDiscardPort = 9;

// fe80::/10: first byte 0xFE and the top two bits of the second byte 10, so 0x80 through 0xBF
// pass.
bool isLinkLocal(const in6_addr& address) {
    return address.s6_addr[0] == 0xFE && (address.s6_addr[1] & 0xC0) == 0x80;
}

}  // namespace

std::vector<sockaddr_in6> LocalNetworkPrompt::linkLocalTargets(const ifaddrs* list, const RandomByte& random) {
    std::vector<sockaddr_in6> targets;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Whether the interface is up is deliberately not looked at.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0) continue;
        // Linux addresses carry no length of their own; an AF_INET6 address is a whole
        // sockaddr_in6 (28 bytes).
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
        sockaddr_in6 own;
        std::memcpy(&own, entry->ifa_addr, sizeof own);
        if (!isLinkLocal(own.sin6_addr)) continue;

        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(kDiscardPort);
        target.sin6_flowinfo = own.sin6_flowinfo;
        // The 8-byte prefix is kept and the lower 64 bits are random; with the scope id copied,
        // the address stays on that interface, e.g. fe80::1 on scope 2 gives fe80::<8 random
        // bytes>%2.
        std::memcpy(target.sin6_addr.s6_addr, own.sin6_addr.s6_addr, 8);
        for (int i = 8; i < 16; ++i) target.sin6_addr.s6_addr[i] = random();
        target.sin6_scope_id = own.sin6_scope_id;
        targets.push_back(target);
    }
    return targets;
}

std::vector<sockaddr_in6> LocalNetworkPrompt::linkLocalTargets() {
    ifaddrs* list = nullptr;
    // A failed call or no interfaces yields no targets, and trigger then does nothing.
    if (::getifaddrs(&list) != 0 || list == nullptr) return {};
    // arc4random draws from the kernel's generator and never fails (glibc 2.36).
    auto targets = linkLocalTargets(list, [] { return static_cast<std::uint8_t>(::arc4random_uniform(256)); });
    ::freeifaddrs(list);
    return targets;
}

LocalNetworkPrompt::Sockets LocalNetworkPrompt::systemSockets() {
    return Sockets{
        [] { return ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0); },
        [](int fd, const sockaddr_in6& target) {
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        },
        [](int fd) { ::close(fd); },
    };
}

void LocalNetworkPrompt::trigger(const std::vector<sockaddr_in6>& targets, const Sockets& sockets) {
    for (const auto& target : targets) {
        const int fd = sockets.open();
        // One failed open stops the loop, so the remaining targets get no socket.
        if (fd < 0) return;
        // With systemSockets the connect result is ignored; the socket is closed either way.
        sockets.connect(fd, target);
        sockets.close(fd);
    }
}

void LocalNetworkPrompt::trigger() { trigger(linkLocalTargets(), systemSockets()); }

}  // namespace quillon::platform
