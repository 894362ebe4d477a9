#pragma once

#include <string>

namespace vellicor {

// The outcome of a recovery: the team and this device's new membership entry. Built by the
// client, never read from JSON.
struct TeamEntry {
    std::string team;
    std::string entry;

    friend bool operator==(const TeamEntry&, const TeamEntry&) = default;
};

}  // namespace vellicor
