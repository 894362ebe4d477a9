/*
 * Tests the runtime::text helpers. Invalid UTF-8 is replaced by kFffd once per maximal ill-formed
 * subpart, and the tail variant folds the leading continuation bytes of a cut character into one
 * replacement. utf16Length counts each replacement as one unit and each four-byte character as
 * two. Further tests cover NFC conversion and canonical comparison, two trims that differ in
 * whether line breaks count, and splitting at white space and chosen separators with empty pieces
 * dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/Text.h"

namespace {

namespace text = runtime::text;

// kFffd is the sequence every repair writes in place of an ill-formed subpart.
const std::string kFffd = "\xEF\xBF\xBD";

struct RepairCase {
    std::string bytes;
    std::string repaired;
};

TEST(Text, IllFormedSequencesAreReplacedByMaximalSubpart) {
    const std::vector<RepairCase> cases{
        {"plain", "plain"},
        {"\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"\xE3\x81"
         "b",
         kFffd + "b"},                                        // a truncated character is one subpart
        {"\xF0\x9F\x98", kFffd},                              // also at the end
        {"\xC0\xAF", kFffd + kFffd},                          // overlong: no valid prefix
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
        {"\x80\x80", kFffd + kFffd},
        {"", ""},
    };
    // isValidUtf8 must be true exactly when repairing leaves the bytes unchanged, so every repair
    // row also tests validation.
    for (const auto& c : cases) {
        EXPECT_EQ(text::replaceInvalidUtf8(c.bytes), c.repaired) << c.bytes;
        EXPECT_EQ(text::isValidUtf8(c.bytes), c.bytes == c.repaired) << c.bytes;
    }
}

TEST(Text, ACharacterCutAtTheFrontOfATailIsOneReplacement) {
    const std::vector<RepairCase> cases{
        {"\x81\x82"
         "ok",
         kFffd + "ok"},
        {"\x9F\x98\x80"
         "ok",
         kFffd + "ok"},
        {"\x80\x80\x80\x80"
         "ok",
         kFffd + kFffd + "ok"},  // no character has four continuation bytes
        {"ok", "ok"},
        {"\x82\xFF", kFffd + kFffd},
    };
    // As the rows show, up to three leading continuation bytes become one replacement, so in the
    // four-byte row the fourth byte gets its own. In the last row the continuation byte and the
    // invalid byte after it are replaced separately.
    for (const auto& c : cases) EXPECT_EQ(text::replaceInvalidUtf8Tail(c.bytes), c.repaired) << c.bytes;
}

TEST(Text, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(text::utf16Length(""), 0u);
    EXPECT_EQ(text::utf16Length("abc"), 3u);
    EXPECT_EQ(text::utf16Length("\xC3\xA9\xE3\x81\x82"), 2u);
    EXPECT_EQ(text::utf16Length("\xF0\x9F\x98\x80"
                                "a"),
              3u);
    EXPECT_EQ(text::utf16Length("\xFF\xE3\x81"), 2u);  // each replaced subpart is one unit
}

TEST(Text, CanonicalEquivalence) {
    const std::string composed = "Caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "Cafe\xCC\x81";  // e and a combining acute accent
    // toNFC composes the letter and the combining accent into a single code point and leaves plain
    // ASCII unchanged.
    EXPECT_EQ(text::toNFC(decomposed), composed);
    EXPECT_EQ(text::toNFC("ascii"), "ascii");
    EXPECT_TRUE(text::canonicallyEqual(composed, decomposed));
    EXPECT_FALSE(text::canonicallyEqual("Cafe", composed));
    EXPECT_FALSE(text::canonicallyEqual("cafe", "Cafe"));
    EXPECT_FALSE(text::canonicallyEqual("Cafe ", "Cafe"));
    // Ill-formed bytes are equal only to themselves, even where both would read as U+FFFD.
    EXPECT_TRUE(text::canonicallyEqual("a\xff", "a\xff"));
    EXPECT_FALSE(text::canonicallyEqual("a\xff", "a\xfe"));
    // The third byte string would read the same as the second once repaired, but only equal bytes
    // count as equal when the input is ill-formed.
    EXPECT_FALSE(text::canonicallyEqual("a\xff", "a\xef\xbf\xbd"));
}

TEST(Text, TrimsTabsAndSpaceSeparatorsButNotLineBreaks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {"  a b\t", "a b"},
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF\xE1\x9A\x80", "x"},  // NBSP, ideographic, narrow NBSP, ogham
        {"\xE2\x80\x80\xE2\x80\x8A"
         "y\xE2\x81\x9F",
         "y"},  // en quad, hair space, math space
        {"\nz\r\n", "\nz\r\n"},
        {"\xE2\x80\x8B"
         "zw",
         "\xE2\x80\x8B"
         "zw"},  // a zero-width space is no separator
        {" \xFF ", "\xFF"},
        {" \t ", ""},
        {"", ""},
    };
    // Only spaces and tabs at the ends go: a line break keeps everything before and after it, and
    // an invalid byte stays as it is.
    for (const auto& c : cases) EXPECT_EQ(text::trimSpaces(c.in), c.out) << c.in;
}

TEST(Text, WhiteSpaceTrimIncludesLineBreaks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {"\n\r\n  guide\n\n", "guide"},
        {"\xC2\x85\xE2\x80\xA8x y\xE2\x80\xA9\xE3\x80\x80", "x y"},  // NEL, line and paragraph separators
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},                              // zero-width space is no white space
        {"\v\f\t", ""},
        {"", ""},
    };
    // Unlike trimSpaces, this also removes line breaks, vertical tab and form feed, but still not
    // a zero-width space.
    for (const auto& c : cases) EXPECT_EQ(text::trimWhiteSpace(c.in), c.out) << c.in;
}

TEST(Text, SplitAtWhiteSpaceAndSeparatorsDropsEmptyPieces) {
    struct Case {
        std::string in;
        std::vector<std::string_view> pieces;
    };
    const std::vector<Case> cases{
        {"first, second,,third\nfourth", {"first", "second", "third", "fourth"}},
        {"a,b c", {"a", "b", "c"}},
        {"a\r\nb\xC2\xA0" "c\xE3\x80\x80" "d\te", {"a", "b", "c", "d", "e"}},
        {" , ,\n", {}},
        {"", {}},
        {"x\xFF,y", {"x\xFF", "y"}},
        {"stun:h\xC3\xA9:3478", {"stun:h\xC3\xA9:3478"}},
    };
    // The U"," argument adds the comma as a separator. Runs of separators yield no empty pieces,
    // invalid bytes stay inside their piece, and a colon is no separator.
    for (const auto& c : cases) EXPECT_EQ(text::splitAtWhiteSpace(c.in, U","), c.pieces) << c.in;
    // Without the second argument only white space splits, so the comma stays inside the first
    // piece.
    EXPECT_EQ(text::splitAtWhiteSpace("a,b c"), (std::vector<std::string_view>{"a,b", "c"}));
}

}  // namespace
