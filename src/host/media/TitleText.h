#pragma once

#include <string_view>

namespace quillon {

// How window titles compare: as Unicode texts, never as bytes.
struct TitleText {
    // Equal under canonical equivalence (both sides in NFC); no trimming, no case folding.
    // Ill-formed UTF-8 is equal only to the very same bytes.
    static bool canonicallyEqual(std::string_view a, std::string_view b);

    // Nothing is left once leading and trailing space separators (Unicode Zs) and horizontal
    // tabs are removed. Line breaks count as content.
    static bool isBlank(std::string_view title);
};

}  // namespace quillon
