/*
 * Turns incoming message bytes into a JSON object without exceptions and writes outgoing objects
 * as compact text; the two readers below are the strict building blocks that the message decoders
 * use for optional texts and bounded integers.
 */
#include "vellicor/local/MessageJson.h"

#include <stdexcept>

#include "vellicor/keys/VellicorError.h"

namespace vellicor::messagejson {

std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> bytes) {
    // The null callback and false switch exceptions off, so malformed input comes back as a
    // discarded value; the next line rejects it along with valid JSON that is not an object, such
    // as an array.
    auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

Bytes write(const nlohmann::ordered_json& object) {
    try {
        return bytesOf(object.dump());
    } catch (const nlohmann::json::exception&) {
        throw VellicorError("bad_request");
    }
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return it->get<std::string>();
}

std::optional<std::int64_t> integerIn(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    // Non-negative integers parse as unsigned, so they are compared with high in unsigned form
    // before the cast: 2^63 exceeds any int64 high and gives none rather than wrapping negative,
    // and a negative high rejects every unsigned value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (high < 0 || u > static_cast<std::uint64_t>(high)) return std::nullopt;
        const auto i = static_cast<std::int64_t>(u);
        if (i < low) return std::nullopt;
        return i;
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto i = value.get<std::int64_t>();
    if (i < low || i > high) return std::nullopt;
    return i;
}

}  // namespace vellicor::messagejson
