#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellicor/keys/JsonRead.h"

namespace vellicor {

// A member's role in a team. The client attaches no rule of its own to the roles; it carries
// them between the account service and its caller.
enum class TeamRole { representative, administrator, member };

inline std::string_view teamRoleText(TeamRole role) {
    switch (role) {
        case TeamRole::representative: return "representative";
        case TeamRole::administrator: return "administrator";
        case TeamRole::member: return "member";
    }
    return "member";
}

// Exact, case-sensitive match of the whole text; anything else is no role.
inline std::optional<TeamRole> teamRoleFrom(std::string_view text) {
    if (text == "representative") return TeamRole::representative;
    if (text == "administrator") return TeamRole::administrator;
    if (text == "member") return TeamRole::member;
    return std::nullopt;
}

template <class Json>
void to_json(Json& j, TeamRole role) {
    j = std::string(teamRoleText(role));
}

// A value that is not a text, or a text that is no role, does not read.
template <class Json>
void from_json(const Json& j, TeamRole& role) {
    role = jsonread::named(j, teamRoleFrom);
}

}  // namespace vellicor
