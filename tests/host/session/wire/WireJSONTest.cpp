/*
 * Tests WireJSON::decode, which turns one line into a JSON object. An accepted line must equal
 * what json::parse gives. Keys repeated within one object, compared after escape decoding and
 * canonical Unicode equivalence, and any bytes after the object, are refused with kRepeated. A
 * top-level array or a line longer than kMaximumLineLength gets kInvalid. Text the reader cannot
 * parse surfaces as the reader's own json::exception rather than a HostFailure. Nesting as deep as
 * the length limit allows must decode without exhausting the stack.
 */
#include "host/session/WireJSON.h"

#include <gtest/gtest.h>

#include <string>

#include "host/core/HostFailure.h"
#include "host/session/wire/WireFailureMatchers.h"

namespace {

using nlohmann::json;
using quillon::WireJSON;
using testsupport::kRepeated;
using testsupport::labelOf;
using testsupport::throwsHostFailure;

// The detail for a line that is too long or whose top level is an array.
const std::string kInvalid = "通信メッセージが不正です。";

::testing::AssertionResult refused(const std::string& line, const std::string& detail) {
    // Every refusal shares the code INVALID_MESSAGE, so only the detail tells the cases apart.
    return throwsHostFailure([&] { WireJSON::decode(line); }, "INVALID_MESSAGE", detail);
}

struct LineCase {
    std::string label;
    std::string line;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }
};

// "é" precomposed and decomposed.
const std::string kPrecomposed = "\xC3\xA9";
const std::string kDecomposed = "e\xCC\x81";

class AcceptedLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(AcceptedLines, DecodeToTheirObject) {
    EXPECT_EQ(WireJSON::decode(GetParam().line), json::parse(GetParam().line));
}

// The same key may appear in sibling and nested objects; keys whose escapes decode to different
// text, or that differ in case, accent or only by compatibility, are distinct; a trailing carriage
// return and an unsigned value up to 2^64-1 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedLines,
    ::testing::Values(LineCase{"status", R"({"type":"status","state":"registered","room":"r1"})"},
                      LineCase{"empty_object", "{}"},
                      LineCase{"same_key_in_sibling_and_nested_objects",
                               R"({"a":{"a":1,"b":{"a":2}},"b":[{"a":1},{"a":2}],"c":{"a":[{"a":{}}]}})"},
                      LineCase{"leading_and_trailing_whitespace", " \t{\"a\" : [ 1 , 2 ] }\r\n\t "},
                      LineCase{"carriage_return_before_line_feed", "{\"a\":1}\r"},
                      LineCase{"escaped_keys_that_differ", R"({"a\"b":1,"a\\b":2,"a/b":3,"a\/c":4})"},
                      LineCase{"case_matters", R"({"A":1,"a":2})"},
                      LineCase{"accent_matters", "{\"" + kPrecomposed + "\":1,\"e\":2}"},
                      // Compatibility equivalents are different texts; only canonical ones collide.
                      LineCase{"ligature_is_not_fi", "{\"\xEF\xAC\x81\":1,\"fi\":2}"},
                      LineCase{"braces_and_quotes_inside_strings", R"({"a":"}{][,:\"","b":"\\"})"},
                      LineCase{"scalars", R"({"n":-1.5e3,"t":true,"f":false,"z":null,"u":18446744073709551615})"}),
    labelOf);

class RepeatedKeys : public ::testing::TestWithParam<LineCase> {};

TEST_P(RepeatedKeys, AreRefused) { EXPECT_TRUE(refused(GetParam().line, kRepeated)); }

std::string wideObjectWithRepeat() {
    // Enough keys to pass the scan-to-index switch, then the first one again.
    std::string line = "{";
    // Keys k0 to k39 come first, then k0 again, so the repeat is found only after the object is
    // wide enough for the index.
    for (int i = 0; i < 40; ++i) line += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return line + "\"k0\":0}";
}

std::string wideObjectWithCanonicalRepeat() {
    // The precomposed key opens the object and the decomposed one closes it after 40 others, so
    // the canonical match must hold across a wide object too.
    std::string line = "{\"" + kPrecomposed + "\":0";
    for (int i = 0; i < 40; ++i) line += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return line + ",\"" + kDecomposed + "\":1}";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RepeatedKeys,
    ::testing::Values(LineCase{"top_level", R"({"type":"a","type":"b"})"},
                      LineCase{"with_whitespace", "{ \"a\" : 1 ,\n \"a\" : 1 }"},
                      LineCase{"nested_object", R"({"x":{"a":1,"b":2,"a":3}})"},
                      LineCase{"object_in_array", R"({"x":[1,{"a":1,"a":2}]})"},
                      LineCase{"deep", R"({"a":{"a":{"a":[[{"b":1,"b":1}]]}}})"},
                      LineCase{"after_nested_value", R"({"a":{"a":1},"b":[{}],"a":2})"},
                      LineCase{"unicode_escape", R"({"ab":1,"\u0061b":2})"},
                      LineCase{"escaped_quote_both", R"({"\"":1,"\u0022":2})"},
                      LineCase{"nfc_and_nfd", "{\"" + kPrecomposed + "\":1,\"" + kDecomposed + "\":2}"},
                      LineCase{"nfd_escaped", R"({"\u00e9":1,"e\u0301":2})"},
                      LineCase{"angstrom_sign_and_letter", "{\"\xE2\x84\xAB\":1,\"\xC3\x85\":2}"},
                      LineCase{"hangul_syllable_and_jamo", "{\"\xEA\xB0\x80\":1,\"\xE1\x84\x80\xE1\x85\xA1\":2}"},
                      LineCase{"wide_object", wideObjectWithRepeat()},
                      LineCase{"wide_object_canonical", wideObjectWithCanonicalRepeat()}),
    labelOf);

class TrailingBytes : public ::testing::TestWithParam<LineCase> {};

// Anything after the object other than JSON whitespace is refused with kRepeated, not kInvalid.
TEST_P(TrailingBytes, AreRefusedWithTheRepeatDetail) { EXPECT_TRUE(refused(GetParam().line, kRepeated)); }

// The NUL case builds its string with an explicit length of 8, since a plain literal would stop at
// the NUL; a vertical tab is not JSON whitespace, so it counts as trailing bytes.
INSTANTIATE_TEST_SUITE_P(Lines, TrailingBytes,
                         ::testing::Values(LineCase{"letter", "{\"a\":1}x"}, LineCase{"second_object", "{\"a\":1}{}"},
                                           LineCase{"comma", "{\"a\":1},"}, LineCase{"after_space", "{\"a\":1} 1"},
                                           LineCase{"nul", std::string("{\"a\":1}\0", 8)},
                                           LineCase{"vertical_tab", "{\"a\":1}\v"},
                                           LineCase{"garbage_bytes", "{\"a\":1}\xFF\xFE"}),
                         labelOf);

// A top-level array gives kInvalid even when it also holds a repeated key or trailing bytes.
TEST(WireJSONTest, ATopLevelArrayIsNotAMessage) {
    EXPECT_TRUE(refused("[]", kInvalid));
    EXPECT_TRUE(refused(R"([{"a":1,"a":2}])", kInvalid)) << "the array is refused before any key is looked at";
    EXPECT_TRUE(refused("[1] x", kInvalid));
}

class NotJSON : public ::testing::TestWithParam<LineCase> {};

// Passes only when the reader's json::exception escapes unwrapped; a HostFailure or no exception
// fails the test.
TEST_P(NotJSON, PassesTheReadersErrorOn) {
    try {
        WireJSON::decode(GetParam().line);
        FAIL() << "decoded";
    } catch (const quillon::HostFailure& failure) {
        FAIL() << "host failure " << failure.code();
    } catch (const json::exception&) {
        SUCCEED();
    }
}

// Covers empty input, invalid UTF-8, a raw control character, a lone surrogate, an overflowing
// number and a comment, all of which the reader rejects.
INSTANTIATE_TEST_SUITE_P(
    Lines, NotJSON,
    ::testing::Values(LineCase{"empty", ""}, LineCase{"only_spaces", "  "}, LineCase{"unclosed", "{\"a\":1"},
                      LineCase{"single_quotes", "{'a':1}"}, LineCase{"missing_value", "{\"a\":}"},
                      LineCase{"trailing_comma", "{\"a\":1,}"}, LineCase{"bare_word", "hello"},
                      LineCase{"invalid_utf8_key", "{\"\xFF\":1}"}, LineCase{"control_char", "{\"a\":\"\x01\"}"},
                      LineCase{"lone_surrogate", R"({"a":"\ud800"})"}, LineCase{"number_overflow", "{\"a\":1e999}"},
                      LineCase{"comment", "{\"a\":1 /* no */}"},
                      // The reader takes only an array or an object at the top.
                      LineCase{"top_number", "1"}, LineCase{"top_string", "\"a\""}, LineCase{"top_true", "true"},
                      LineCase{"top_null", "null"}, LineCase{"top_scalar_then_object", "1 {}"}),
    labelOf);

// Builds {"pad":"xx…"} of exactly `length` bytes: the head is 8 bytes and the tail 2, so the pad
// is length - 10; length must be at least 10.
std::string objectOfLength(std::size_t length) {
    const std::string head = "{\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// The limit is 65,536 bytes as asserted, so the pad holds 65,526 bytes; a line one byte longer is
// refused with kInvalid.
TEST(WireJSONTest, ALineOfTheLimitIsDecodedAndOneByteMoreIsRefusedUnread) {
    const auto atLimit = objectOfLength(WireJSON::kMaximumLineLength);
    ASSERT_EQ(atLimit.size(), 65'536u);
    EXPECT_EQ(WireJSON::decode(atLimit)["pad"].get_ref<const std::string&>().size(), 65'536u - 10);

    EXPECT_TRUE(refused(objectOfLength(65'537), kInvalid));
    // Refused before parsing: not JSON at all, yet the length failure.
    EXPECT_TRUE(refused(std::string(65'537, '{'), kInvalid));
}

// {"a":{"a":...innermost...}} with `levels` objects around `innermost`.
std::string nestedObjects(std::size_t levels, const std::string& innermost) {
    // Each level adds 5 bytes before the innermost value and 1 after, 6 bytes in all.
    std::string line;
    for (std::size_t i = 0; i < levels; ++i) line += "{\"a\":";
    return line + innermost + std::string(levels, '}');
}

TEST(WireJSONTest, NestingAsDeepAsTheLimitAllowsIsFollowedWithoutExhaustingTheStack) {
    // The wrapper {"a":…} takes 6 bytes, so (65,536 - 6) / 2 gives 32,765 brackets per side and a
    // line of exactly 65,536 bytes.
    const std::size_t depth = (WireJSON::kMaximumLineLength - 6) / 2;
    const std::string line = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_LE(line.size(), WireJSON::kMaximumLineLength);
    const json decoded = WireJSON::decode(line);
    EXPECT_TRUE(decoded["a"].is_array());

    // (65,536 - 16) / 6 gives 10,920 levels, using 65,520 bytes; the 13-byte {"b":1,"b":2} still
    // fits, so the repeat at the deepest level is reached and refused.
    const std::size_t levels = (WireJSON::kMaximumLineLength - 16) / 6;
    EXPECT_NO_THROW(WireJSON::decode(nestedObjects(levels, "1"))) << "the same key at every depth is allowed";
    EXPECT_TRUE(refused(nestedObjects(levels, R"({"b":1,"b":2})"), kRepeated));
}

}  // namespace
