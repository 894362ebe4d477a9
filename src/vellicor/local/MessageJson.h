#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/JsonRead.h"

namespace vellicor::messagejson {

// The pairing messages' JSON plumbing: parse bytes without exceptions (none for anything that is
// not one JSON object), and write a record's members as compact UTF-8.
std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> bytes);

// "bad_request" when a text member is not valid UTF-8: such a message cannot be written, and
// must never be sealed and sent as if it had been.
Bytes write(const nlohmann::ordered_json& object);

// One message from its bytes: none unless they are one JSON object that `read` (built from the
// strict member readers, which throw) accepts.
template <class Message, class Read>
std::optional<Message> decode(std::span<const std::uint8_t> bytes, Read read) {
    auto object = parseObject(bytes);
    if (!object) return std::nullopt;
    return jsonread::readOrNone<Message>(*object, read);
}

// An optional text member: missing or null gives none; any other non-text value throws
// std::invalid_argument, which fails the record.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);

// A JSON integer (never a float, a text or a Boolean) within [low, high].
std::optional<std::int64_t> integerIn(const nlohmann::json& value, std::int64_t low, std::int64_t high);

}  // namespace vellicor::messagejson
