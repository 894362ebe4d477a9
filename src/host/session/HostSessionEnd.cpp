/*
 * Maps session_ended reasons between their wire texts and the Reason enum, and parses the event
 * strictly. rawValue indexes a table by the enum's value and reasonFrom scans every reason for an
 * exact match, so the constructor accepts only the seven listed texts.
 */
#include "host/session/HostSessionEnd.h"

#include <string>

#include "host/core/HostFailure.h"

namespace quillon {

namespace {

// Must stay in Reason's declaration order: rawValue(Reason::peerFailed) reads index 2,
// "peer_failed".
constexpr std::array<std::string_view, 7> kRawValues = {
    "control_closed", "peer_disconnected", "peer_failed", "peer_closed", "rtcp_closed", "peer_left", "session_replaced",
};

[[noreturn]] void refuse() { throw HostFailure("TRANSPORT_RESPONSE_INVALID", "通信子の終了分類が不正です。"); }

}  // namespace

std::string_view HostSessionEnd::rawValue(Reason reason) noexcept {
    return kRawValues[static_cast<std::size_t>(reason)];
}

std::optional<HostSessionEnd::Reason> HostSessionEnd::reasonFrom(std::string_view raw) noexcept {
    for (Reason reason : kAllReasons) {
        if (rawValue(reason) == raw) return reason;
    }
    return std::nullopt;
}

// The members start as placeholders and are overwritten only after every check below passes.
HostSessionEnd::HostSessionEnd(const nlohmann::json& event) : reason_(Reason::controlClosed), connected_(false) {
    // Object keys are unique in nlohmann::json, so a size of 3 plus the three lookups means
    // exactly these keys.
    if (!event.is_object() || event.size() != 3 || !event.contains("type") || !event.contains("reason") ||
        !event.contains("connected")) {
        refuse();
    }
    const auto& type = event.at("type");
    if (!type.is_string() || type.get_ref<const std::string&>() != "session_ended") refuse();
    const auto& reason = event.at("reason");
    if (!reason.is_string()) refuse();
    auto parsed = reasonFrom(reason.get_ref<const std::string&>());
    if (!parsed) refuse();
    // Only a JSON true or false counts; 0, 1 and the texts "true"/"false" do not.
    const auto& connected = event.at("connected");
    if (!connected.is_boolean()) refuse();
    reason_ = *parsed;
    connected_ = connected.get<bool>();
}

}  // namespace quillon
