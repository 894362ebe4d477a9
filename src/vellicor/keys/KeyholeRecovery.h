#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellicor/keys/KeyholeRole.h"

namespace vellicor {

// The registry's recovery snapshot of the signing device: its entry, role and parent entries.
struct KeyholeRecovery {
    std::string entry;
    KeyholeRole role = KeyholeRole::child;
    std::vector<std::string> parents;

    friend bool operator==(const KeyholeRecovery&, const KeyholeRecovery&) = default;

    // "parents" (an array of texts) when present and not null; otherwise "parent" must be
    // present: a text gives one parent, null none. Neither member: does not read.
    static std::optional<KeyholeRecovery> fromJson(const nlohmann::json& value);

    // The "keys/recover" body: "entry", then "parents" when there are two or more, else
    // "parent" (the one id, or null). The role is not sent.
    nlohmann::ordered_json recoverBody() const;
};

}  // namespace vellicor
