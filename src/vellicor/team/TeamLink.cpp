/*
 * Parses team links into a team id and link secret; accepts admits only a bare team link or a
 * fragment starting with the tag.
 */
#include "vellicor/team/TeamLink.h"

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/team/TeamTexts.h"

namespace vellicor {

TeamLink TeamLink::parse(const std::string& text) {
    auto parts = TeamTexts::link(text, TeamTexts::kTeamTag);
    if (!parts) throw VellicorError("qr_invalid");
    return TeamLink{std::move(parts->first), std::move(parts->second)};
}

bool TeamLink::accepts(const std::string& text) {
    if (!TeamTexts::link(text, TeamTexts::kTeamTag)) return false;
    // A bare link starts with the tag; otherwise the link must sit in the fragment.
    if (text.compare(0, TeamTexts::kTeamTag.size(), TeamTexts::kTeamTag) == 0) return true;
    auto fragment = LocalQR::fragment(text);
    return fragment && fragment->compare(0, TeamTexts::kTeamTag.size(), TeamTexts::kTeamTag) == 0;
}

}  // namespace vellicor
