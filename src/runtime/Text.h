#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text helpers the host and the package share: UTF-8 validity and repair, UTF-16 lengths,
// canonical equivalence and the trimming of space characters. ICU does the Unicode work
// (decoding, character classes, normalisation); only the rule for a character cut at the front
// of an output tail is written here, since ICU has no notion of a cut.
namespace runtime::text {

// U+FFFD, the character that stands for an ill-formed sequence.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the practice Unicode recommends).
std::string replaceInvalidUtf8(std::string_view bytes);

// The same for the last bytes of a longer output: the continuation bytes of the one character
// the cut went through (at most three) become a single U+FFFD, not one per byte.
std::string replaceInvalidUtf8Tail(std::string_view bytes);

// Length in UTF-16 code units: one per code point, two outside the Basic Multilingual Plane,
// one per replaced ill-formed sequence.
std::size_t utf16Length(std::string_view utf8);

// The text in Normalization Form C; none when ICU cannot normalise it.
std::optional<std::string> toNFC(std::string utf8);

// Equal under Unicode canonical equivalence (no case folding, no trimming); ill-formed UTF-8 is
// equal only to the very same bytes.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The text without leading and trailing space characters: the horizontal tab and the Unicode
// space separators (general category Zs). Line breaks and ill-formed bytes are kept.
std::string_view trimSpaces(std::string_view utf8);

// The text without leading and trailing characters of the Unicode White_Space property: spaces,
// tabs and line breaks alike.
std::string_view trimWhiteSpace(std::string_view utf8);

// The pieces between characters of the White_Space property or of `separators`, in order,
// empty pieces dropped. Ill-formed bytes are never separators.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view utf8, std::u32string_view separators = {});

}  // namespace runtime::text
