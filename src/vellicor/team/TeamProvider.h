#pragma once

#include <optional>
#include <string_view>

namespace vellicor {

// The identity provider of a sign-in proof. Not a JSON value of its own: where a provider goes
// into a text, its name does.
enum class TeamProvider { google, apple };

inline std::string_view teamProviderText(TeamProvider provider) {
    return provider == TeamProvider::google ? "google" : "apple";
}

// Exact, case-sensitive match; anything else is no provider.
inline std::optional<TeamProvider> teamProviderFrom(std::string_view text) {
    if (text == "google") return TeamProvider::google;
    if (text == "apple") return TeamProvider::apple;
    return std::nullopt;
}

}  // namespace vellicor
