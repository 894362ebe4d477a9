/*
 * Implements the UTF-8 helpers with ICU's decoding macros and its NFC normaliser. Validity,
 * repair, UTF-16 length and splitting each walk the bytes with U8_NEXT, which moves the index past
 * either one well-formed character or one maximal ill-formed subpart and gives a negative code
 * point for the latter. Trimming decodes one character at either end at a time and stops at the
 * first that fails its test or is ill-formed. Canonical equality compares the NFC forms. Nothing
 * is kept between calls, and every returned string_view points into the caller's bytes.
 */
#include "runtime/Text.h"

#include <algorithm>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace runtime::text {

namespace {

// ICU's iteration macros work on any integer index; 64 bits keep every length in range.
using Index = std::int64_t;

// ICU's UTF-8 macros read bytes as unsigned values, and a plain char may be signed, so the view's
// data is read as uint8_t.
const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends `bytes` to `out` with each maximal ill-formed subpart replaced.
void appendRepaired(std::string& out, std::string_view bytes) {
    const auto* s = bytesOf(bytes);
    const auto length = static_cast<Index>(bytes.size());
    Index i = 0;
    while (i < length) {
        const Index start = i;
        UChar32 c;
        // Each pass consumes exactly one character or one ill-formed subpart, so each subpart
        // costs one replacement: E2 82 41 becomes U+FFFD followed by 'A'.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out.append(kReplacementCharacter);
        else
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

// The tab's general category is Cc, not Zs, so it is added by hand.
bool isSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

using CharacterTest = bool (*)(UChar32);

// Bytes of the character that starts the text when it passes `test`; 0 otherwise.
std::size_t leading(std::string_view text, CharacterTest test) {
    if (text.empty()) return 0;
    // No character is longer than U8_MAX_LENGTH bytes, so decoding stops after the first one. A
    // first character that is cut short or ill-formed gives c < 0 and so 0, which means ill-formed
    // bytes are never trimmed.
    const Index length = static_cast<Index>(std::min<std::size_t>(text.size(), U8_MAX_LENGTH));
    Index i = 0;
    UChar32 c;
    U8_NEXT(bytesOf(text), i, length, c);
    return c >= 0 && test(c) ? static_cast<std::size_t>(i) : 0;
}

// Bytes of the character that ends the text when it passes `test`; 0 otherwise. Only the last
// four bytes are looked at: no character is longer.
std::size_t trailing(std::string_view text, CharacterTest test) {
    if (text.empty()) return 0;
    const std::string_view tail = text.substr(text.size() - std::min<std::size_t>(text.size(), U8_MAX_LENGTH));
    // U8_PREV moves i back to where the last character of `tail` starts, so tail.size() - i is
    // that character's length. For a tail "xa" C2 A0 (a no-break space), i goes from 4 to 2 and 2
    // bytes are trimmed.
    auto i = static_cast<std::int32_t>(tail.size());
    UChar32 c;
    U8_PREV(bytesOf(tail), 0, i, c);
    return c >= 0 && test(c) ? tail.size() - static_cast<std::size_t>(i) : 0;
}

// Each removal re-examines the new first or last character. The loops end on an empty view or on a
// character that fails `test`.
std::string_view trim(std::string_view utf8, CharacterTest test) {
    while (auto n = leading(utf8, test)) utf8.remove_prefix(n);
    while (auto n = trailing(utf8, test)) utf8.remove_suffix(n);
    return utf8;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* s = bytesOf(bytes);
    const auto length = static_cast<Index>(bytes.size());
    Index i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    // The output can grow: a single stray byte becomes three bytes of U+FFFD.
    out.reserve(bytes.size());
    appendRepaired(out, bytes);
    return out;
}

std::string replaceInvalidUtf8Tail(std::string_view bytes) {
    // Decoding alone would give one replacement per orphaned continuation byte; the cut
    // character is one character, so it gets one.
    std::size_t cut = 0;
    while (cut < bytes.size() && cut < U8_MAX_LENGTH - 1 && U8_IS_TRAIL(bytes[cut])) ++cut;
    std::string out;
    out.reserve(bytes.size() + kReplacementCharacter.size());
    // For a tail 82 AC 41, cut is 2, so one U+FFFD is written and then 'A'. A fourth leading
    // continuation byte cannot belong to the cut character, so appendRepaired replaces it on its
    // own.
    if (cut > 0) out.append(kReplacementCharacter);
    appendRepaired(out, bytes.substr(cut));
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    const auto* s = bytesOf(utf8);
    const auto length = static_cast<Index>(utf8.size());
    std::size_t units = 0;
    Index i = 0;
    while (i < length) {
        UChar32 c;
        // An ill-formed subpart decodes as U+FFFD and counts as one unit, and code points above
        // U+FFFF count two, so "a" followed by U+1F600 gives 3.
        U8_NEXT_OR_FFFD(s, i, length, c);
        units += U16_LENGTH(c);
    }
    return units;
}

std::optional<std::string> toNFC(std::string utf8) {
    // ASCII is always in NFC.
    if (isAscii(utf8)) return utf8;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // ICU's StringPiece takes a 32-bit length, so longer text is refused rather than truncated.
    if (U_FAILURE(status) || utf8.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const icu::StringPiece piece(utf8.data(), static_cast<std::int32_t>(utf8.size()));
    // The quick check avoids building a copy. The status is reset after it so that an error there
    // does not carry over into normalizeUTF8.
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return utf8;
    status = U_ZERO_ERROR;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized);
    // The normalised bytes are written through the sink into `normalized`; no edit record is asked
    // for.
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return normalized;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes are equal even when they are ill-formed.
    if (a == b) return true;
    // Ill-formed bytes carry no characters to compare: only the very same bytes are equal.
    if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
    const auto left = toNFC(std::string(a));
    const auto right = toNFC(std::string(b));
    // A normalisation failure on either side counts as unequal. U+00E9 and "e" followed by U+0301
    // both normalise to U+00E9 and compare equal.
    return left && right && *left == *right;
}

std::string_view trimSpaces(std::string_view utf8) { return trim(utf8, isSpace); }

std::string_view trimWhiteSpace(std::string_view utf8) { return trim(utf8, isWhiteSpace); }

std::vector<std::string_view> splitAtWhiteSpace(std::string_view utf8, std::u32string_view separators) {
    std::vector<std::string_view> pieces;
    const auto* s = bytesOf(utf8);
    const auto length = static_cast<Index>(utf8.size());
    Index start = 0;
    Index i = 0;
    // A piece is recorded only when it is non-empty, so leading, trailing and adjacent separators
    // yield no empty pieces.
    const auto cut = [&](Index end) {
        if (end > start) {
            pieces.push_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    };
    while (i < length) {
        const Index at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Separators are matched as whole code points. Ill-formed subparts give c < 0 and stay
        // inside the surrounding piece.
        if (c >= 0 && (isWhiteSpace(c) || separators.find(static_cast<char32_t>(c)) != std::u32string_view::npos)) {
            cut(at);
            start = i;
        }
    }
    // The text after the last separator, if any, is the final piece.
    cut(length);
    return pieces;
}

}  // namespace runtime::text
