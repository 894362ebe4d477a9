#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellicor {

// The team client's text readers: finding a team or invitation link in a scanned or pasted
// text, and the subject claim of an identity token.
struct TeamTexts {
    static constexpr std::string_view kTeamTag = "vct1:";
    static constexpr std::string_view kInviteTag = "vci1:";

    // The two parts of the link with `tag`: taken after the last "#" + tag, or else after a
    // leading tag; exactly two "."-separated parts, each canonical base64url of 16 bytes.
    // Nothing is trimmed. None otherwise.
    static std::optional<std::pair<std::string, std::string>> link(std::string_view text, std::string_view tag);

    // The "sub" claim of an identity token, read without any check of signature, issuer,
    // audience or expiry. "token_invalid" when it cannot be read.
    static std::string sub(std::string_view token);
};

}  // namespace vellicor
