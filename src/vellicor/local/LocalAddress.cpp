/*
 * Chooses and orders this device's private addresses for a pairing QR, lists the reader's
 * networks, and classifies a failed connection. current filters the interface entries, strips
 * zones, keeps private addresses and orders them with byReach, using the default-route probe.
 * networks turns the same entries into address and prefix pairs. noConnectionCode and diagnostic
 * test QR addresses against those pairs with the bitwise prefix match in inside. Every function
 * works only on its arguments and keeps no state.
 */
#include "vellicor/local/LocalAddress.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "vellicor/local/NumericAddress.h"

namespace vellicor {

namespace {

using Family = LocalInterfaces::Family;

// Example: "fe80::1%en0" becomes "fe80::1"; with no '%', find gives npos and the whole text is
// kept.
std::string withoutZone(const std::string& text) { return text.substr(0, text.find('%')); }

bool usable(const LocalInterfaces::Entry& e) {
    // Skips entries without an address, interfaces that are down, loopback and families other than
    // IPv4 and IPv6.
    return e.address && e.up && !e.loopback && (e.family == Family::ipv4 || e.family == Family::ipv6);
}

// The address's bytes: 4 for IPv4, 16 for IPv6, empty when the text is neither.
std::vector<std::uint8_t> addressBytes(const std::string& text) {
    auto parsed = parseNumericAddress(text);
    if (!parsed) return {};
    if (parsed->is_v4()) {
        auto b = parsed->to_v4().to_bytes();
        return {b.begin(), b.end()};
    }
    auto b = parsed->to_v6().to_bytes();
    return {b.begin(), b.end()};
}

bool inside(const std::string& address, const LocalAddress::Network& network) {
    const auto a = addressBytes(address);
    const auto n = addressBytes(network.address);
    if (a.empty() || a.size() != n.size()) return false;
    const int bits = std::clamp(network.prefix, 0, static_cast<int>(a.size() * 8));
    const int whole = bits / 8;
    for (int i = 0; i < whole; ++i) {
        if (a[i] != n[i]) return false;
    }
    const int rest = bits % 8;
    if (rest == 0) return true;
    // The shift is done in int; the cast keeps the low byte as the mask.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (n[whole] & mask);
}

bool insideAny(const std::string& address, const std::vector<LocalAddress::Network>& networks) {
    return std::any_of(networks.begin(), networks.end(),
                       [&](const LocalAddress::Network& n) { return inside(address, n); });
}

}  // namespace

std::vector<std::string> LocalAddress::current(LocalInterfaces& interfaces) {
    auto list = interfaces.entries();
    // A failed or empty interface list yields no addresses.
    if (!list || list->empty()) return {};
    std::vector<InterfaceAddress> kept;
    for (const auto& e : *list) {
        if (!usable(e)) continue;
        auto text = withoutZone(*e.address);
        if (isPrivate(text)) kept.push_back({std::move(text), e.name});
    }
    return byReach(kept, routeAddresses(interfaces));
}

bool LocalAddress::isPrivate(const std::string& text) {
    auto parsed = parseNumericAddress(text);
    if (!parsed) return false;
    if (parsed->is_v4()) {
        const auto b = parsed->to_v4().to_bytes();
        // 172.16/12 is the second byte in 16..31 under a first byte of 172.
        return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
    }
    const auto b = parsed->to_v6().to_bytes();
    // fc00::/7 is exactly a first byte of 0xfc or 0xfd.
    return b[0] == 0xfc || b[0] == 0xfd;
}

std::vector<std::string> LocalAddress::byReach(const std::vector<InterfaceAddress>& entries,
                                               const std::set<std::string>& route) {
    using Key = std::tuple<int, int, int, std::size_t>;
    std::vector<std::pair<Key, const InterfaceAddress*>> keyed;
    keyed.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const int viaRoute = route.count(e.address) ? 0 : 1;
        const int isVirtual = std::any_of(kVirtualInterfaces.begin(), kVirtualInterfaces.end(),
                                          [&](std::string_view p) { return e.interface.starts_with(p); })
                                  ? 1
                                  : 0;
        // Any colon marks the text as IPv6.
        const int isV6 = e.address.find(':') != std::string::npos ? 1 : 0;
        keyed.push_back({Key{viaRoute, isVirtual, isV6, i}, &e});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [key, e] : keyed) {
        // Walking the sorted order, the first and best-ranked copy of an address wins; later
        // duplicates, say the same address seen on a virtual interface, are dropped.
        if (seen.insert(e->address).second) out.push_back(e->address);
    }
    return out;
}

std::set<std::string> LocalAddress::routeAddresses(LocalInterfaces& interfaces) {
    auto text = interfaces.routeProbe();
    if (!text || text->empty() || *text == "0.0.0.0") return {};
    return {*text};
}

std::vector<LocalAddress::Network> LocalAddress::networks(LocalInterfaces& interfaces) {
    auto list = interfaces.entries();
    if (!list) return {};
    std::vector<Network> out;
    for (const auto& e : *list) {
        if (!usable(e)) continue;
        // Without a netmask the entry counts as a single host: 32 or 128.
        int prefix = e.family == Family::ipv4 ? 32 : 128;
        if (e.netmask) prefix = prefixLength(*e.netmask, e.family);
        out.push_back({withoutZone(*e.address), prefix});
    }
    return out;
}

int LocalAddress::prefixLength(std::span<const std::uint8_t> netmask, LocalInterfaces::Family family) {
    std::size_t start = 0, most = 0;
    switch (family) {
        case Family::ipv4:
            start = 4;
            most = 4;
            break;
        case Family::ipv6:
            start = 8;
            most = 16;
            break;
        default: return 0;
    }
    const std::size_t count = netmask.size() > start ? std::min(netmask.size() - start, most) : 0;
    int bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = netmask[start + i];
        // Counts the leading one bits of this byte; any byte short of 0xff ends the count after
        // it.
        for (int bit = 7; bit >= 0 && (b >> bit) & 1; --bit) ++bits;
        if (b != 0xff) break;
    }
    return bits;
}

std::string LocalAddress::noConnectionCode(const std::vector<std::string>& qrAddresses,
                                           const std::vector<Network>& networks, bool denied) {
    // A denied local network wins over every address test.
    if (denied) return "local_network_denied";
    for (const auto& a : qrAddresses) {
        // A QR address inside one of the reader's networks means they share a network and the
        // issuer did not answer.
        if (insideAny(a, networks)) return "not_answering";
    }
    return "unreachable_same_wifi";
}

std::string LocalAddress::diagnostic(const std::vector<std::string>& qrAddresses, const std::vector<Network>& networks,
                                     bool denied) {
    int v4 = 0, v6 = 0;
    // Texts that do not parse are left out of both counts.
    for (const auto& n : networks) {
        auto parsed = parseNumericAddress(n.address);
        if (!parsed) continue;
        (parsed->is_v4() ? v4 : v6) += 1;
    }
    std::size_t insideCount = 0;
    for (const auto& a : qrAddresses) {
        if (insideAny(a, networks)) ++insideCount;
    }
    // Only counts are printed, so no address reaches the log.
    return "phone networks v4=" + std::to_string(v4) + " v6=" + std::to_string(v6) + ", qr addresses " +
           std::to_string(qrAddresses.size()) + ", inside " + std::to_string(insideCount) + ", denied " +
           (denied ? "true" : "false");
}

}  // namespace vellicor
