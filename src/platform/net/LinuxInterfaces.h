#pragma once

#include <memory>

#include "vellicor/local/LocalInterfaces.h"

namespace quillon::platform {

// The interface list from getifaddrs and the default-route probe through a connected UDP
// socket. Linux socket addresses carry no length of their own, so every length is taken from
// the address family.
class LinuxInterfaces : public vellicor::LocalInterfaces {
public:
    // The public IPv4 address the route probe aims at; a datagram socket's connect sends
    // nothing, it only makes the kernel pick the outgoing route and source address.
    static constexpr const char* kProbeAddress = "8.8.8.8";
    static constexpr unsigned short kProbePort = 9;

    static std::shared_ptr<LinuxInterfaces> create() { return std::make_shared<LinuxInterfaces>(); }

    std::optional<std::vector<Entry>> entries() override;
    std::optional<std::string> routeProbe() override;
};

}  // namespace quillon::platform
