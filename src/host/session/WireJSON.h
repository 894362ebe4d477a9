#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// Strict decoding of one helper line: exactly one JSON object, no key repeated in any object at
// any depth, nothing but whitespace after it.
struct WireJSON {
    // Longest line accepted, in bytes.
    static constexpr std::size_t kMaximumLineLength = 65'536;

    // Decodes `line` (the bytes of one line, without its line feed) into its top-level object.
    // Throws HostFailure "INVALID_MESSAGE" for a line that is too long, a top-level value that is
    // not an object, a repeated key or trailing bytes; bytes that are not JSON at all, and a lone
    // top-level scalar, throw the JSON reader's own error (a nlohmann::json::exception).
    static nlohmann::json decode(std::string_view line);
};

}  // namespace quillon
