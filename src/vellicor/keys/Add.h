#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/KeyholeRole.h"

namespace vellicor {

// The signed record by which an admitted device (the signer) admits another device key to the
// account's keyhole registry. `s` signs the Add text (Keyholes::addText).
struct Add {
    std::string key;  // public key text of the admitted device
    KeyholeRole role = KeyholeRole::child;
    std::int64_t issued = 0;  // milliseconds since 1970
    std::string signer;       // public key text of the signing device
    std::string s;            // base64url of the 64-byte low-S signature

    friend bool operator==(const Add&, const Add&) = default;

    // {"key", "role", "issued", "signer", "s"} in this order.
    nlohmann::ordered_json toJson() const;

    // All five members are required with their JSON types; other members are ignored. None when
    // the value does not read.
    static std::optional<Add> fromJson(const nlohmann::json& value);
};

// For nlohmann's get<Add>() and implicit conversions; reading throws std::invalid_argument.
void to_json(nlohmann::json& j, const Add& add);
void to_json(nlohmann::ordered_json& j, const Add& add);
void from_json(const nlohmann::json& j, Add& add);
void from_json(const nlohmann::ordered_json& j, Add& add);

}  // namespace vellicor
