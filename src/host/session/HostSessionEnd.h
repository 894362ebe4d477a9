#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// The strictly parsed `session_ended` event of the transport helper: why the viewer's session
// ended and whether the helper still counted a viewer as connected at that moment.
class HostSessionEnd {
public:
    // Declaration order is the wire order of the raw values below.
    enum class Reason {
        controlClosed,
        peerDisconnected,
        peerFailed,
        peerClosed,
        rtcpClosed,
        peerLeft,
        sessionReplaced,
    };

    static constexpr std::array<Reason, 7> kAllReasons = {
        Reason::controlClosed, Reason::peerDisconnected, Reason::peerFailed,      Reason::peerClosed,
        Reason::rtcpClosed,    Reason::peerLeft,         Reason::sessionReplaced,
    };

    // "control_closed", "peer_disconnected", ...
    static std::string_view rawValue(Reason reason) noexcept;
    // Exact, case-sensitive match with one of the raw values; anything else gives none.
    static std::optional<Reason> reasonFrom(std::string_view raw) noexcept;

    HostSessionEnd(Reason reason, bool connected) : reason_(reason), connected_(connected) {}

    // Parses a decoded helper event. The key set must be exactly "type", "reason",
    // "connected"; "connected" must be a JSON boolean. Throws HostFailure
    // "TRANSPORT_RESPONSE_INVALID" otherwise.
    explicit HostSessionEnd(const nlohmann::json& event);

    Reason reason() const noexcept { return reason_; }
    bool connected() const noexcept { return connected_; }

    bool operator==(const HostSessionEnd&) const = default;

private:
    Reason reason_;
    bool connected_;
};

}  // namespace quillon
