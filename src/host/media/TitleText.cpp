/*
 * Compares titles as Unicode text using ICU. U8_NEXT walks the UTF-8 and reports an ill-formed
 * sequence as a negative code point. Normalizer2 rewrites text to NFC into a std::string sink.
 * canonicallyEqual first takes the byte-identical shortcut, then requires valid UTF-8 and
 * successful normalisation on both sides. isBlank only accepts tabs and space separators.
 */
#include "host/media/TitleText.h"

#include <string>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillon {

namespace {

// Checking before normalising means ill-formed input never reaches the normaliser. It can then
// only match through the byte-identical test.
bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The result is meaningful only when ok comes back true; on failure it may be empty or partial.
std::string nfc(std::string_view text, bool& ok) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    std::string out;
    if (U_FAILURE(status)) {
        ok = false;
        return out;
    }
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    ok = U_SUCCESS(status);
    return out;
}

// Space separators and the horizontal tab; line and paragraph breaks are not trimmed.
bool isTrimmedSpace(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

bool TitleText::canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes are equal even when ill-formed, and this skips normalising entirely.
    if (a == b) return true;
    if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
    bool okA = false;
    bool okB = false;
    const std::string na = nfc(a, okA);
    const std::string nb = nfc(b, okB);
    // Example: precomposed U+00E9 and "e" followed by U+0301 both normalise to U+00E9, so they
    // compare equal.
    return okA && okB && na == nb;
}

// An empty title is blank because the loop never runs. "\t \n" is not blank, because a line feed
// is neither a tab nor a space separator.
bool TitleText::isBlank(std::string_view title) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
    const auto length = static_cast<int32_t>(title.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // An ill-formed sequence is content: it is not a space.
        if (c < 0 || !isTrimmedSpace(c)) return false;
    }
    return true;
}

}  // namespace quillon
