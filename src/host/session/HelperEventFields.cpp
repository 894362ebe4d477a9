/*
 * Reads values out of the helper's JSON events without throwing on the wrong kinds. member() turns
 * a lookup into a nullable pointer, so isNumber, isText and integer take its result directly and
 * treat a missing member like a wrong kind. integer() is the exact reading that refuses fractions
 * and out-of-range values. signed64 and unsigned32 return a value for any number, clamping or
 * wrapping as needed. summary() builds a log line from a fixed list of keys.
 */
#include "host/session/HelperEventFields.h"

#include <cmath>
#include <limits>

namespace quillon {

namespace {

using value_t = nlohmann::json::value_t;

// The doubles in [-2^63, 2^63) are exactly those that convert to int64 without overflow.
constexpr double kInt64Floor = -9223372036854775808.0;

}  // namespace

const nlohmann::json* HelperEventFields::member(const nlohmann::json& event, std::string_view key) noexcept {
    // A non-object has no members, so every key gives null.
    if (!event.is_object()) return nullptr;
    const auto found = event.find(key);
    return found == event.end() ? nullptr : &*found;
}

bool HelperEventFields::hasExactKeys(const nlohmann::json& event, std::initializer_list<std::string_view> keys) {
    // The size check plus one lookup per key means the event holds those keys and nothing else.
    // For example, {"type","state"} refuses an event that also has "reason".
    if (!event.is_object() || event.size() != keys.size()) return false;
    for (const auto key : keys) {
        if (event.find(key) == event.end()) return false;
    }
    return true;
}

// nlohmann's is_number is false for true and false, which keeps truth values out.
bool HelperEventFields::isNumber(const nlohmann::json* value) noexcept { return value && value->is_number(); }

bool HelperEventFields::isText(const nlohmann::json* value) noexcept { return value && value->is_string(); }

std::optional<std::int64_t> HelperEventFields::integer(const nlohmann::json* value) noexcept {
    if (!value) return std::nullopt;
    switch (value->type()) {
        case value_t::number_integer: return value->get<std::int64_t>();
        case value_t::number_unsigned: {
            const auto u = value->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case value_t::number_float: {
            const double d = value->get<double>();
            // 5004.0 gives 5004, while 5004.5 and 2^63 give none.
            if (!std::isfinite(d) || d != std::trunc(d) || d < kInt64Floor || d >= -kInt64Floor) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::int64_t HelperEventFields::signed64(const nlohmann::json& value) noexcept {
    switch (value.type()) {
        case value_t::number_integer: return value.get<std::int64_t>();
        case value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // Unsigned values beyond INT64_MAX clamp instead of wrapping.
            return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
        }
        case value_t::number_float: {
            const double d = value.get<double>();
            // NaN has no integer part and reads as 0. Infinities fall into the clamps below.
            if (std::isnan(d)) return 0;
            if (d < kInt64Floor) return std::numeric_limits<std::int64_t>::min();
            if (d >= -kInt64Floor) return std::numeric_limits<std::int64_t>::max();
            // Within range the cast truncates toward zero, so -2.7 gives -2.
            return static_cast<std::int64_t>(d);
        }
        // Non-numbers give 0, which is why callers must check isNumber first.
        default: return 0;
    }
}

std::uint32_t HelperEventFields::unsigned32(const nlohmann::json& value) noexcept {
    // Unsigned values keep only their low 32 bits, so 4294967296 gives 0.
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    // Two's complement wrap: -1 becomes 4294967295, as an unsigned conversion does.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(signed64(value)));
}

std::string HelperEventFields::summary(const nlohmann::json& event) {
    std::string out;
    // Missing keys are skipped without leaving a gap, and the fixed order keeps log lines
    // comparable.
    for (const auto key : {"state", "reason", "connected", "code", "message"}) {
        const auto* value = member(event, key);
        if (!value) continue;
        // A space goes only between entries, never before the first one.
        if (!out.empty()) out.push_back(' ');
        out.append(key);
        out.push_back('=');
        // Whatever the helper sent is logged, so text that is not UTF-8 is escaped, not refused.
        out.append(value->is_string() ? value->get_ref<const std::string&>()
                                      : value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // An event with none of these keys, or a non-object, gives empty text.
    return out;
}

}  // namespace quillon
