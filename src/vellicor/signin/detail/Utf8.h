#pragma once

#include <string>
#include <string_view>

namespace vellicor::detail {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view bytes);

// The first `count` user-perceived characters (extended grapheme clusters) of a UTF-8 text.
std::string prefixGraphemes(std::string_view text, std::size_t count);

}  // namespace vellicor::detail
