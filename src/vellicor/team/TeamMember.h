#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/team/TeamRole.h"

namespace vellicor {

// One member of a team as the service lists it; the client reads neither field.
struct TeamMember {
    std::string member;
    TeamRole role = TeamRole::member;
    bool claimed = false;

    friend bool operator==(const TeamMember&, const TeamMember&) = default;

    // Every member required with its JSON type; unknown members are ignored. None when the
    // value does not read.
    static std::optional<TeamMember> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
