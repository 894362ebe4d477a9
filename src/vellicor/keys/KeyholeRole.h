#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellicor/keys/JsonRead.h"

namespace vellicor {

// A device's role in the account's keyhole registry; written as "parent" or "child".
enum class KeyholeRole { parent, child };

inline std::string_view keyholeRoleText(KeyholeRole role) { return role == KeyholeRole::parent ? "parent" : "child"; }

inline std::optional<KeyholeRole> keyholeRoleFrom(std::string_view text) {
    if (text == "parent") return KeyholeRole::parent;
    if (text == "child") return KeyholeRole::child;
    return std::nullopt;
}

template <class Json>
void to_json(Json& j, KeyholeRole role) {
    j = std::string(keyholeRoleText(role));
}

// Any text other than the two role names, or a value that is not a text, does not read.
template <class Json>
void from_json(const Json& j, KeyholeRole& role) {
    role = jsonread::named(j, keyholeRoleFrom);
}

}  // namespace vellicor
