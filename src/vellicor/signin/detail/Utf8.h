#pragma once

#include <string>
#include <string_view>

namespace vellicor::detail {

// The first `count` user-perceived characters (extended grapheme clusters) of a UTF-8 text.
std::string prefixGraphemes(std::string_view text, std::size_t count);

}  // namespace vellicor::detail
