#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellicor {

// The account service's error answer, read from the body of a status outside 200 to 299:
// {"error": text, "now"?: signed 64-bit integer}. Other members are ignored.
struct ErrorBody {
    std::string error;
    std::optional<std::int64_t> now;

    friend bool operator==(const ErrorBody&, const ErrorBody&) = default;

    // None for a body that is not JSON, an object without a text "error", or one whose "now" is
    // present but not an integer; a "now" of null counts as absent.
    static std::optional<ErrorBody> read(std::string_view body);
};

}  // namespace vellicor
