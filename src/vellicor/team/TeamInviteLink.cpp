/*
 * Parses an invitation link into its team id and invitation secret, and throws "invite_invalid"
 * for any text that holds none.
 */
#include "vellicor/team/TeamInviteLink.h"

#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamTexts.h"

namespace vellicor {

TeamInviteLink TeamInviteLink::parse(const std::string& text) {
    auto parts = TeamTexts::link(text, TeamTexts::kInviteTag);
    if (!parts) throw VellicorError("invite_invalid");
    return TeamInviteLink{std::move(parts->first), std::move(parts->second)};
}

}  // namespace vellicor
