/*
 * Checks shared by the recovery event readers: exact key sets, fixed texts, member lookup, and the
 * generation range.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/session/HostRecoveryEpoch.h"

// The small readers that the recovery event records share: exact key sets, fixed texts and the
// generation range.
namespace quillon::recovery_fields {

inline constexpr std::int64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();

template <std::size_t N>
bool hasExactKeys(const nlohmann::json& object, const std::array<std::string_view, N>& keys) {
    // Matching the size and then finding each listed key together rule out extra keys.
    if (!object.is_object() || object.size() != N) return false;
    for (auto key : keys) {
        if (object.find(key) == object.end()) return false;
    }
    return true;
}

inline bool isText(const nlohmann::json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Bounds are inclusive, so zero and negative values fall outside the range.
inline bool inGenerationRange(std::int64_t value) { return value >= 1 && value <= HostRecoveryEpoch::kMaxNumber; }

}  // namespace quillon::recovery_fields
