#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// The value kinds the session controller checks in the transport helper's events. A JSON
// truth value is never a number here, unlike in viewer commands (ControlCommand).
struct HelperEventFields {
    // True when the event's keys are exactly `keys`.
    static bool hasExactKeys(const nlohmann::json& event, std::initializer_list<std::string_view> keys);

    // A JSON number (not a truth value).
    static bool isNumber(const nlohmann::json* value) noexcept;
    static bool isText(const nlohmann::json* value) noexcept;

    // A JSON number whose value is exactly a signed 64-bit integer (5004.0 is 5004).
    static std::optional<std::int64_t> integer(const nlohmann::json* value) noexcept;

    // A number as an unsigned 32-bit integer: an exact one as it is, any other number cut
    // to its integer part and then to its low 32 bits (how the helper's reader of record
    // converts numbers). Precondition: isNumber(value).
    static std::uint32_t unsigned32(const nlohmann::json& value) noexcept;

    // A number as a signed 64-bit integer, its fraction dropped and out-of-range values
    // clamped. Precondition: isNumber(value).
    static std::int64_t signed64(const nlohmann::json& value) noexcept;

    // The log summary of an event: "key=value" for each of "state", "reason", "connected",
    // "code" and "message" that it has, in that order, joined by single spaces; texts as they
    // are, other values as JSON.
    static std::string summary(const nlohmann::json& event);

    // The member `key` of an object, or null when it has none.
    static const nlohmann::json* member(const nlohmann::json& event, std::string_view key) noexcept;
};

}  // namespace quillon
