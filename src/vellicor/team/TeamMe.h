#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellicor/team/TeamMember.h"
#include "vellicor/team/TeamRole.h"

namespace vellicor {

// This device's own view of a team. An absent member list differs from an empty one.
struct TeamMe {
    std::string team;
    std::string entry;
    TeamRole role = TeamRole::member;
    std::optional<std::vector<TeamMember>> members;

    friend bool operator==(const TeamMe&, const TeamMe&) = default;

    // "members" may be missing or null (no list); otherwise every element must read as a
    // TeamMember. None when the value does not read.
    static std::optional<TeamMe> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
