/*
 * Checks how ControlCommand reads one decoded wire object: "type" must be a JSON string, "id" and
 * "surfaceId" must hold exact signed 64-bit integers or count as absent, a string member must be a
 * non-empty string, and a number member must be a finite double inside a closed range. Most
 * commands are built from lines through WireJSON::decode, so they first pass the wire decoder's
 * own checks. Refusals are checked with throwsHostFailure, always with code INVALID_CONTROL and a
 * detail that names the offending key or the missing type. The parameterised suites name each case
 * after its label through labelOf and PrintTo.
 */
#include "host/session/ControlCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "host/session/WireJSON.h"
#include "host/session/wire/WireFailureMatchers.h"

namespace {

using nlohmann::json;
using quillon::ControlCommand;
using testsupport::labelOf;
using testsupport::throwsHostFailure;

// Decodes through WireJSON first, so the command only ever sees a line the wire decoder accepts; a
// line the decoder refuses throws before any ControlCommand exists.
ControlCommand command(const std::string& line) { return ControlCommand(quillon::WireJSON::decode(line)); }

// The label names the generated test through labelOf, and PrintTo prints only that label in
// failure output instead of the raw line.
struct Case {
    std::string label;
    std::string line;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

class CommandsWithoutType : public ::testing::TestWithParam<Case> {};

// Parses with json::parse instead of command(), because WireJSON::decode refuses a top-level array
// or text itself; this way the not_a_map and text cases reach the ControlCommand constructor.
TEST_P(CommandsWithoutType, AreRefused) {
    EXPECT_TRUE(throwsHostFailure([&] { ControlCommand(json::parse(GetParam().line)); }, "INVALID_CONTROL",
                                  "操作種別がありません。"));
}

// A number, null or list under "type", and a whole value that is not an object, all get the same
// detail as a missing key.
INSTANTIATE_TEST_SUITE_P(Maps, CommandsWithoutType,
                         ::testing::Values(Case{"empty", "{}"}, Case{"no_type", R"({"id":1})"},
                                           Case{"number_type", R"({"type":1})"}, Case{"null_type", R"({"type":null})"},
                                           Case{"list_type", R"({"type":["ping"]})"},
                                           Case{"not_a_map", R"(["type","ping"])"}, Case{"text", R"("ping")"}),
                         labelOf);

// values() returns the full object, "type" included, not just the members other than the type.
TEST(ControlCommandTest, KeepsTypeAndTheWholeMap) {
    const auto ping = command(R"({"type":"ping","id":3,"x":[1]})");
    EXPECT_EQ(ping.type(), "ping");
    EXPECT_EQ(ping.values(), json::parse(R"({"type":"ping","id":3,"x":[1]})"));

    EXPECT_EQ(command(R"({"type":""})").type(), "") << "an empty type is still a type";
}

struct IdCase {
    std::string label;
    std::string value;
    std::optional<std::int64_t> id;
    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.label; }
};

class Ids : public ::testing::TestWithParam<IdCase> {};

// The same literal goes under both "id" and "surfaceId", so both accessors are held to one rule.
TEST_P(Ids, AreExactSigned64BitIntegers) {
    const auto cmd = command(R"({"type":"t","id":)" + GetParam().value + R"(,"surfaceId":)" + GetParam().value + "}");
    EXPECT_EQ(cmd.id(), GetParam().id);
    EXPECT_EQ(cmd.surfaceID(), GetParam().id);
}

// Integral floats count (7.0 gives 7, 1e3 gives 1000, -0.0 gives 0) and booleans give 1 and 0,
// while a fraction, text, null, list or out-of-range value is absent rather than refused. 2^63 is
// one past the largest int64, so both its integer and float spellings are absent, while -2^63 as a
// float is exactly the smallest int64 and is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, Ids,
    ::testing::Values(IdCase{"integer", "7", 7}, IdCase{"integral_float", "7.0", 7}, IdCase{"exponent", "1e3", 1000},
                      IdCase{"negative", "-12", -12}, IdCase{"negative_zero", "-0.0", 0},
                      IdCase{"fraction", "7.5", std::nullopt}, IdCase{"text", R"("7")", std::nullopt},
                      IdCase{"null", "null", std::nullopt}, IdCase{"true_is_one", "true", 1},
                      IdCase{"false_is_zero", "false", 0}, IdCase{"list", "[7]", std::nullopt},
                      IdCase{"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IdCase{"one_past_largest", "9223372036854775808", std::nullopt},
                      IdCase{"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IdCase{"smallest_as_float", "-9.223372036854775808e18", std::numeric_limits<std::int64_t>::min()},
                      IdCase{"two_to_63_as_float", "9.223372036854775808e18", std::nullopt},
                      IdCase{"huge_float", "1e300", std::nullopt}),
    labelOf);

// Keys match by exact case: "ID" and "surfaceID" are ignored, and only "id" and "surfaceId" are
// read.
TEST(ControlCommandTest, MissingIdsAreAbsentAndOnlyTheExactKeysCount) {
    const auto cmd = command(R"({"type":"t","ID":1,"surfaceID":2})");
    EXPECT_EQ(cmd.id(), std::nullopt);
    EXPECT_EQ(cmd.surfaceID(), std::nullopt);
}

TEST(ControlCommandTest, StringReturnsANonEmptyTextUnchanged) {
    EXPECT_EQ(command(R"({"type":"t","text":" a\u00e9 "})").string("text"), " aé ");
}

class UnfitStrings : public ::testing::TestWithParam<Case> {};

// The detail is the key name followed by fixed text, here "text".
TEST_P(UnfitStrings, AreRefusedWithTheKey) {
    const auto cmd = command(GetParam().line);
    EXPECT_TRUE(throwsHostFailure([&] { cmd.string("text"); }, "INVALID_CONTROL", "textが不正です。"));
}

// An empty string is refused just like a missing, numeric, null or object member.
INSTANTIATE_TEST_SUITE_P(Members, UnfitStrings,
                         ::testing::Values(Case{"empty", R"({"type":"t","text":""})"},
                                           Case{"missing", R"({"type":"t"})"},
                                           Case{"number", R"({"type":"t","text":1})"},
                                           Case{"null", R"({"type":"t","text":null})"},
                                           Case{"object", R"({"type":"t","text":{}})"}),
                         labelOf);

// A discarded json value marks the case where the key is left out entirely.
struct NumberCase {
    std::string label;
    json value;
    std::optional<double> result;  // none: refused
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, AreFiniteDoublesWithinTheClosedRange) {
    json map = {{"type", "move"}};
    // A discarded value means the member is never stored, so the missing case really lacks "x".
    if (!GetParam().value.is_discarded()) map["x"] = GetParam().value;
    const ControlCommand cmd(map);
    if (GetParam().result) {
        EXPECT_EQ(cmd.number("x", -1.0, 1.0), *GetParam().result);
    } else {
        EXPECT_TRUE(throwsHostFailure([&] { cmd.number("x", -1.0, 1.0); }, "INVALID_CONTROL", "xが不正です。"));
    }
}

// Both bounds are inclusive and one ulp outside either is refused, as nextafter shows; integer 1
// and booleans convert to doubles, while an unsigned 2^64-1, text, null, a list, a missing key and
// NaN are refused.
INSTANTIATE_TEST_SUITE_P(Values, Numbers,
                         ::testing::Values(NumberCase{"lower_bound", -1.0, -1.0}, NumberCase{"upper_bound", 1.0, 1.0},
                                           NumberCase{"integer_bound", 1, 1.0}, NumberCase{"inside", 0.25, 0.25},
                                           NumberCase{"just_below", std::nextafter(-1.0, -2.0), std::nullopt},
                                           NumberCase{"just_above", std::nextafter(1.0, 2.0), std::nullopt},
                                           NumberCase{"true_is_one", true, 1.0},
                                           NumberCase{"false_is_zero", false, 0.0},
                                           NumberCase{"unsigned_too_big", json(18446744073709551615ull), std::nullopt},
                                           NumberCase{"text", "0.5", std::nullopt},
                                           NumberCase{"null", nullptr, std::nullopt},
                                           NumberCase{"list", json::array({0}), std::nullopt},
                                           NumberCase{"missing", json(json::value_t::discarded), std::nullopt},
                                           NumberCase{"nan", std::nan(""), std::nullopt}),
                         labelOf);

// The largest finite double passes an unbounded range, but infinity is refused even though it lies
// within [-inf, inf], so finiteness is checked apart from the range.
TEST(ControlCommandTest, InfinityIsRefusedEvenByAnUnboundedRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const ControlCommand cmd(json{{"type", "t"}, {"big", std::numeric_limits<double>::max()}, {"inf", inf}});
    EXPECT_EQ(cmd.number("big", -inf, inf), std::numeric_limits<double>::max());
    EXPECT_TRUE(throwsHostFailure([&] { cmd.number("inf", -inf, inf); }, "INVALID_CONTROL", "infが不正です。"));
}

}  // namespace
