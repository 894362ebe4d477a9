#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellicor {

// One open invitation as the service lists it; `created` and `member` are passed on unread.
struct TeamInviteInfo {
    std::string id;
    std::string member;
    std::int64_t created = 0;

    friend bool operator==(const TeamInviteInfo&, const TeamInviteInfo&) = default;

    // Every member required with its JSON type; unknown members are ignored. None when the
    // value does not read.
    static std::optional<TeamInviteInfo> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
