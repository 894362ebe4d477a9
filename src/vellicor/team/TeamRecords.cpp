// JSON readers of the records that the team operations return.

#include <cmath>
#include <exception>
#include <stdexcept>

#include "vellicor/keys/JsonRead.h"
#include "vellicor/team/TeamInvite.h"
#include "vellicor/team/TeamInviteInfo.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamMe.h"
#include "vellicor/team/TeamMember.h"

namespace vellicor {

namespace {

using jsonread::member;
using jsonread::textMember;

// Reads through TeamRole's from_json, so a value that is not one of the three role texts does not
// read.
TeamRole roleMember(const nlohmann::json& object) { return member(object, "role").get<TeamRole>(); }

bool boolMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    // Only a JSON true or false counts; 0, 1 or "true" are rejected rather than converted.
    if (!value.is_boolean()) throw std::invalid_argument("not a Boolean");
    return value.get<bool>();
}

// Any JSON number that is a whole number in the signed 64-bit range, so 5.0 reads as 5.
std::int64_t wholeMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    // Integer-typed JSON numbers go to jsonread::int64; only floating values take the whole-number
    // checks below.
    if (!value.is_number_float()) return jsonread::int64(value);
    const double d = value.get<double>();
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        throw std::invalid_argument("not a whole number in range");
    }
    return static_cast<std::int64_t>(d);
}

TeamMember readMember(const nlohmann::json& j) {
    // Checked here as well because readMember is applied directly to each element of a members
    // list.
    if (!j.is_object()) throw std::invalid_argument("member is not an object");
    return TeamMember{textMember(j, "member"), roleMember(j), boolMember(j, "claimed")};
}

}  // namespace

std::optional<TeamJoined> TeamJoined::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<TeamJoined>(value, [](const nlohmann::json& j) {
        return TeamJoined{textMember(j, "team"), textMember(j, "entry"), roleMember(j)};
    });
}

std::optional<TeamInvite> TeamInvite::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<TeamInvite>(value, [](const nlohmann::json& j) {
        return TeamInvite{textMember(j, "id"), textMember(j, "team"), textMember(j, "secret")};
    });
}

std::optional<TeamInviteInfo> TeamInviteInfo::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<TeamInviteInfo>(value, [](const nlohmann::json& j) {
        return TeamInviteInfo{textMember(j, "id"), textMember(j, "member"), wholeMember(j, "created")};
    });
}

std::optional<TeamMember> TeamMember::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<TeamMember>(value, readMember);
}

std::optional<TeamMe> TeamMe::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<TeamMe>(value, [](const nlohmann::json& j) {
        TeamMe me{textMember(j, "team"), textMember(j, "entry"), roleMember(j), std::nullopt};
        // An absent or null "members" leaves the list disengaged, which differs from an empty
        // array, which gives an engaged empty list.
        auto members = j.find("members");
        if (members != j.end() && !members->is_null()) {
            if (!members->is_array()) throw std::invalid_argument("members is not a list");
            me.members.emplace();
            // One element that fails readMember throws, so a single bad member fails the whole
            // record rather than being skipped.
            for (const auto& m : *members) me.members->push_back(readMember(m));
        }
        return me;
    });
}

}  // namespace vellicor
