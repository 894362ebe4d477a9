#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellicor {

// The Japanese user texts for the reading side's three network codes. They are the message ids of
// the host's catalog, through which other languages are shown.
struct LocalWords {
    // None for every other code.
    static std::optional<std::string> ja(std::string_view code);
};

}  // namespace vellicor
