#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
    if (!j.is_string()) throw std::invalid_argument("role is not a text");
    auto r = keyholeRoleFrom(j.template get_ref<const std::string&>());
    if (!r) throw std::invalid_argument("unknown role");
    role = *r;
}

}  // namespace vellicor
