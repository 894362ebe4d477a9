#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Bytes.h"

namespace vellicor::messagejson {

// The pairing messages' JSON plumbing: parse bytes without exceptions (none for anything that is
// not one JSON object), and write a record's members as compact UTF-8.
std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> bytes);

// None when a text member is not valid UTF-8 (it could not have come from a decoded message).
std::optional<Bytes> write(const nlohmann::ordered_json& object);

// An optional text member: missing or null gives none; any other non-text value throws
// std::invalid_argument, which fails the record.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);

// A JSON integer (never a float, a text or a Boolean) within [low, high].
std::optional<std::int64_t> integerIn(const nlohmann::json& value, std::int64_t low, std::int64_t high);

}  // namespace vellicor::messagejson
