#pragma once

#include <string>

namespace vellicor {

// An invitation link ("vci1:"): the team id and the invitation secret, each the canonical
// base64url text of 16 bytes.
struct TeamInviteLink {
    std::string team;
    std::string secret;

    friend bool operator==(const TeamInviteLink&, const TeamInviteLink&) = default;

    // "invite_invalid" for a text that holds no invitation link.
    static TeamInviteLink parse(const std::string& text);
};

}  // namespace vellicor
