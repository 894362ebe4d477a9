#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vellicor::jsonread {

// Strict member readers for records the package reads: a member that is missing, null or of
// another JSON type throws std::invalid_argument, which the record readers turn into "does not
// read". Integers must be JSON integers that fit a signed 64-bit value.

template <class Json>
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) throw std::invalid_argument("not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw std::invalid_argument(std::string("missing ") + key);
    return *it;
}

template <class Json>
std::string text(const Json& value) {
    if (!value.is_string()) throw std::invalid_argument("not a text");
    return value.template get<std::string>();
}

template <class Json>
std::int64_t int64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw std::invalid_argument("integer out of range");
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    throw std::invalid_argument("not an integer");
}

template <class Json>
std::string textMember(const Json& object, const char* key) {
    return text(member(object, key));
}

template <class Json>
std::int64_t int64Member(const Json& object, const char* key) {
    return int64(member(object, key));
}

// An enumeration written as one of its names: `fromText` gives the value of a name, or none; a
// value that is not a text, or an unknown name, does not read.
template <class Json, class FromText>
auto named(const Json& value, FromText fromText) {
    if (!value.is_string()) throw std::invalid_argument("not a text");
    auto known = fromText(value.template get_ref<const typename Json::string_t&>());
    if (!known) throw std::invalid_argument("unknown name");
    return *known;
}

// Runs a record reader built from the readers above: none when `value` is not an object or the
// reader throws (a member missing, null or of another type).
template <class Record, class Json, class Read>
std::optional<Record> readOrNone(const Json& value, Read read) {
    if (!value.is_object()) return std::nullopt;
    try {
        return read(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor::jsonread
