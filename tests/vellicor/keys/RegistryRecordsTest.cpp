/*
 * Checks how the registry's reply records read from JSON and how the recover and consent bodies
 * are written. Reading gives no value when a member is missing or has the wrong type, and members
 * it does not know are ignored.
 */
#include <gtest/gtest.h>

#include "vellicor/keys/AdmitConsent.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/KeyholeRecovery.h"

using namespace vellicor;
using nlohmann::json;

namespace {

TEST(KeyholeEntry, ReadsBothMembersIgnoresOthersAndRefusesUnknownRoles) {
    // Member order does not matter, and unknown members such as x are skipped.
    EXPECT_EQ(KeyholeEntry::fromJson(json::parse(R"({"role":"child","entry":"e1","x":[1]})")),
              (KeyholeEntry{"e1", KeyholeRole::child}));
    // Unknown or non-string roles, a missing role, a null or non-string entry, and non-object
    // documents all read as nothing.
    for (const char* body :
         {R"({"entry":"e1","role":"admin"})", R"({"entry":"e1","role":1})", R"({"entry":"e1"})",
          R"({"entry":null,"role":"parent"})", R"({"entry":5,"role":"parent"})", R"([])", R"("entry")"}) {
        EXPECT_EQ(KeyholeEntry::fromJson(json::parse(body)), std::nullopt) << body;
    }
}

struct RecoveryCase {
    const char* body;
    std::optional<std::vector<std::string>> parents;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.body; }

class RecoveryReading : public ::testing::TestWithParam<RecoveryCase> {};

// A nullopt in the row means the body must be refused.
TEST_P(RecoveryReading, TakesParentsOrASingleParent) {
    const auto& c = GetParam();
    auto r = KeyholeRecovery::fromJson(json::parse(c.body));
    if (!c.parents) {
        EXPECT_EQ(r, std::nullopt);
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entry, "me");
    EXPECT_EQ(r->role, KeyholeRole::parent);
    EXPECT_EQ(r->parents, *c.parents);
}

// parents wins whenever it is an array, even an empty one beside a parent, and a null parents
// falls back to parent. A null parent reads as no parents. The record is refused if both members
// are missing, if parents is not an array, if an element or parent is not a string, or if the role
// is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, RecoveryReading,
    ::testing::Values(
        RecoveryCase{R"({"entry":"me","role":"parent","parents":["a","b"]})", std::vector<std::string>{"a", "b"}},
        RecoveryCase{R"({"entry":"me","role":"parent","parents":[],"parent":"x"})", std::vector<std::string>{}},
        RecoveryCase{R"({"entry":"me","role":"parent","parent":"a"})", std::vector<std::string>{"a"}},
        RecoveryCase{R"({"entry":"me","role":"parent","parent":null})", std::vector<std::string>{}},
        RecoveryCase{R"({"entry":"me","role":"parent","parents":null,"parent":"a"})", std::vector<std::string>{"a"}},
        RecoveryCase{R"({"entry":"me","role":"parent"})", std::nullopt},
        RecoveryCase{R"({"entry":"me","role":"parent","parents":"a"})", std::nullopt},
        RecoveryCase{R"({"entry":"me","role":"parent","parents":[1]})", std::nullopt},
        RecoveryCase{R"({"entry":"me","role":"parent","parent":3})", std::nullopt},
        RecoveryCase{R"({"entry":"me","role":"boss","parent":"a"})", std::nullopt}));

// The reverse of reading: zero parents writes parent as null, one writes it as parent, and two or
// more as a parents array, always after entry.
TEST(KeyholeRecovery, RecoverBodyCarriesEntryThenParentOrParents) {
    KeyholeRecovery r{"me", KeyholeRole::child, {}};
    EXPECT_EQ(r.recoverBody().dump(), R"({"entry":"me","parent":null})");
    r.parents = {"p1"};
    EXPECT_EQ(r.recoverBody().dump(), R"({"entry":"me","parent":"p1"})");
    r.parents = {"p1", "p2"};
    EXPECT_EQ(r.recoverBody().dump(), R"({"entry":"me","parents":["p1","p2"]})");
}

TEST(AdmitConsent, WritesIdExpSInOrderAndReadsThemBack) {
    AdmitConsent c{"AAAAAAAAAAAAAAAAAAAAAA", 1700000000000, "sig"};
    // Members are written in the order id, exp, s, with exp as a JSON integer.
    EXPECT_EQ(c.toJson().dump(), R"({"id":"AAAAAAAAAAAAAAAAAAAAAA","exp":1700000000000,"s":"sig"})");
    EXPECT_EQ(AdmitConsent::fromJson(json::parse(c.toJson().dump())), c);
    // exp is required and must be a number, not text.
    EXPECT_EQ(AdmitConsent::fromJson(json::parse(R"({"id":"a","exp":"1","s":"b"})")), std::nullopt);
    EXPECT_EQ(AdmitConsent::fromJson(json::parse(R"({"id":"a","s":"b"})")), std::nullopt);
}

}  // namespace
