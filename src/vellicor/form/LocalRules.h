#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vellicor/signin/AppleWebRules.h"

namespace vellicor {

// What the pairing coordinator accepts: the token audiences of its identity checks, the Google
// client id of the default sign-in, the application id written into its links, and the browser
// Apple sign-in settings. A plain value; every field may be changed after construction.
struct LocalRules {
    std::vector<std::string> audiences;
    std::optional<std::string> googleClientId;  // none: Google sign-in is not offered
    std::optional<std::string> appId;           // none: the registry hooks' application id
    std::optional<AppleWebRules> appleWeb;      // present: Apple sign-in runs in the browser

    // Throws std::invalid_argument (a configuration error) when `appleWeb` is given and its
    // services id is not one of `audiences`: the browser sign-in's token would otherwise pass
    // a check that every other token of the coordinator fails.
    LocalRules(std::vector<std::string> audiences, std::optional<std::string> googleClientId = std::nullopt,
               std::optional<std::string> appId = std::nullopt, std::optional<AppleWebRules> appleWeb = std::nullopt);
};

}  // namespace vellicor
