#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/team/TeamRole.h"

namespace vellicor {

// Creating, claiming or joining a team: the team, this device's membership entry and its role.
struct TeamJoined {
    std::string team;
    std::string entry;
    TeamRole role = TeamRole::member;

    friend bool operator==(const TeamJoined&, const TeamJoined&) = default;

    // Every member required with its JSON type; unknown members are ignored. None when the
    // value does not read.
    static std::optional<TeamJoined> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
