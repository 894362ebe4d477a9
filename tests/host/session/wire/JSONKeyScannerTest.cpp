/*
 * Checks JSONKeyScanner, a cursor over raw bytes: value() steps over one JSON value, spaces()
 * skips whitespace, string() reads and decodes one string, and position() reports the byte offset
 * reached. Every structure the scanner cannot follow fails as INVALID_MESSAGE with the same
 * kRepeated detail the decoder uses for a repeated key, while a bad string escape is left to
 * nlohmann's parse_error.
 */
#include "host/session/JSONKeyScanner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/session/wire/WireFailureMatchers.h"

namespace {

using quillon::JSONKeyScanner;
using testsupport::kRepeated;
using testsupport::throwsHostFailure;

// Leading spaces are skipped, and the "}" inside a string does not end the value, so the position
// stops at the two spaces before "tail".
TEST(JSONKeyScannerTest, StopsRightAfterTheValue) {
    const std::string bytes = R"(  {"a":[1,{"b":"}"}]}  tail)";
    JSONKeyScanner scanner(bytes);
    scanner.value();
    EXPECT_EQ(scanner.position(), bytes.find("  tail"));
    scanner.spaces();
    EXPECT_EQ(bytes.substr(scanner.position()), "tail");
}

TEST(JSONKeyScannerTest, ScalarsEndAtTheFirstDelimiter) {
    // A scalar ends at the first comma, bracket, brace or space, or at the end of input, as "12"
    // shows.
    for (const std::string bytes : {"123,", "true]", "null}", "-1e5 ", "12"}) {
        JSONKeyScanner scanner(bytes);
        scanner.value();
        EXPECT_EQ(scanner.position(),
                  bytes.find_first_of(",]} ") == std::string::npos ? bytes.size() : bytes.find_first_of(",]} "))
            << bytes;
    }
}

TEST(JSONKeyScannerTest, StringsAreDecodedByTheReader) {
    // The string is decoded like the JSON reader would, and the position lands just past the
    // closing quote, at "x".
    const std::string bytes = R"("caf\u00e9 \"q\" \\ \/"x)";
    JSONKeyScanner scanner(bytes);
    EXPECT_EQ(scanner.string(), "café \"q\" \\ /");
    EXPECT_EQ(bytes.substr(scanner.position()), "x");
}

TEST(JSONKeyScannerTest, AnInvalidEscapeIsTheReadersError) {
    JSONKeyScanner scanner(R"("\q")");
    EXPECT_THROW(scanner.string(), nlohmann::json::parse_error);
}

struct ScanCase {
    std::string label;
    std::string bytes;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }
};

class StructuresItCannotFollow : public ::testing::TestWithParam<ScanCase> {};

TEST_P(StructuresItCannotFollow, FailWithTheRepeatDetail) {
    EXPECT_TRUE(throwsHostFailure(
        [&] {
            JSONKeyScanner scanner(GetParam().bytes);
            scanner.value();
        },
        "INVALID_MESSAGE", kRepeated));
}

// An empty input, an unclosed or mismatched container, a bad key and a key repeated in one object
// all give kRepeated, not a separate detail.
INSTANTIATE_TEST_SUITE_P(
    Bytes, StructuresItCannotFollow,
    ::testing::Values(ScanCase{"empty", ""}, ScanCase{"only_spaces", " \t"}, ScanCase{"unclosed_object", R"({"a":1)"},
                      ScanCase{"unclosed_array", "[1,2"}, ScanCase{"mismatched_close", R"({"a":1])"},
                      ScanCase{"array_closed_by_brace", "[1}"}, ScanCase{"key_not_a_string", "{1:2}"},
                      ScanCase{"key_without_colon", R"({"a" 1})"}, ScanCase{"key_without_value", R"({"a"})"},
                      ScanCase{"space_before_key_after_comma_ok_but_no_key", R"({"a":1, })"},
                      ScanCase{"unterminated_string", R"({"a":"x)"}, ScanCase{"backslash_at_end", "\"\\"},
                      ScanCase{"repeat", R"({"a":1,"a":1})"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
