#pragma once

#include <string>

namespace vellicor {

// A team link ("vct1:"): the team id and the team's link secret, each the canonical base64url
// text of 16 bytes, kept as they stand in the link.
struct TeamLink {
    std::string team;
    std::string q;

    friend bool operator==(const TeamLink&, const TeamLink&) = default;

    // "qr_invalid" for a text that holds no team link.
    static TeamLink parse(const std::string& text);

    // True only for a bare team link or one that is the whole fragment of a pairing join link;
    // a team link behind any other address, and every invitation link, is refused. Never throws.
    static bool accepts(const std::string& text);
};

}  // namespace vellicor
