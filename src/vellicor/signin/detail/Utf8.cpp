/*
 * Returns the first `count` grapheme clusters of a UTF-8 text. The text is converted to UTF-16,
 * ICU's root-locale character break iterator advances `count` boundaries, and the prefix up to the
 * last boundary is converted back to UTF-8.
 */
#include "vellicor/signin/detail/Utf8.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vellicor::detail {

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    if (U_FAILURE(status) || !it) {
        // Without break data, fall back to code points: never longer than the clusters would be.
        icu::UnicodeString head;
        std::int32_t index = 0;
        // Each step moves one code point and stops at the string's end, so a count larger than the
        // text returns all of it.
        for (std::size_t n = 0; n < count && index < unicode.length(); ++n) index = unicode.moveIndex32(index, 1);
        unicode.tempSubString(0, index).toUTF8String(out);
        return out;
    }
    it->setText(unicode);
    // first() is offset 0, so a count of 0 gives an empty string.
    std::int32_t end = it->first();
    for (std::size_t n = 0; n < count; ++n) {
        const std::int32_t next = it->next();
        // With fewer clusters than count, end keeps the text's final boundary, so the whole text
        // comes back.
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

}  // namespace vellicor::detail
