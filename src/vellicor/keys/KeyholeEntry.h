#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/KeyholeRole.h"

namespace vellicor {

// The registry's answer for the signing device: its entry id and its role.
struct KeyholeEntry {
    std::string entry;
    KeyholeRole role = KeyholeRole::child;

    friend bool operator==(const KeyholeEntry&, const KeyholeEntry&) = default;

    // Both members required ("role" must be "parent" or "child"); unknown members ignored.
    static std::optional<KeyholeEntry> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
