#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellicor {

// A new invitation: its id (for revoking it) and the two values an invitation link carries.
struct TeamInvite {
    std::string id;
    std::string team;
    std::string secret;

    friend bool operator==(const TeamInvite&, const TeamInvite&) = default;

    // Every member required with its JSON type; unknown members are ignored. None when the
    // value does not read.
    static std::optional<TeamInvite> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
