#pragma once

#include <string>
#include <string_view>

namespace vellicor {

struct AppleNonce {
    // SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits.
    static std::string sha256Hex(std::string_view text);
};

}  // namespace vellicor
