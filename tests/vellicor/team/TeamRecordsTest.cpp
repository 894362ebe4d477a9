/*
 * Tests the JSON readers for team records. Role and provider names must match their exact text.
 * The fromJson readers for TeamJoined, TeamInviteInfo, TeamInvite and TeamMe return nullopt when
 * any required field is missing or has the wrong type. Fields they do not know are ignored.
 */
#include <gtest/gtest.h>

#include "vellicor/team/TeamInvite.h"
#include "vellicor/team/TeamInviteInfo.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamMe.h"
#include "vellicor/team/TeamProvider.h"
#include "vellicor/team/TeamRole.h"

namespace vellicor {
namespace {

using nlohmann::json;

// Matching is case-sensitive with no trimming, and abbreviations are refused. A role serialises to
// JSON as its name string.
TEST(TeamRecordsTest, RolesAndProvidersMatchTheWholeTextExactly) {
    EXPECT_EQ(teamRoleFrom("administrator"), TeamRole::administrator);
    EXPECT_EQ(teamRoleFrom("representative"), TeamRole::representative);
    EXPECT_EQ(teamRoleFrom("member"), TeamRole::member);
    for (const char* bad : {"Administrator", " member", "member ", "", "MEMBER", "admin"}) {
        EXPECT_EQ(teamRoleFrom(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(json(TeamRole::member).dump(), "\"member\"");
    EXPECT_EQ(teamProviderFrom("google"), TeamProvider::google);
    EXPECT_EQ(teamProviderFrom("apple"), TeamProvider::apple);
    EXPECT_EQ(teamProviderFrom("Apple"), std::nullopt);
    EXPECT_EQ(teamProviderText(TeamProvider::apple), "apple");
}

// The extra field "x" is ignored. The role must be a known name given as a string, team and entry
// must be strings, and a non-object is refused.
TEST(TeamRecordsTest, JoinedReadsStrictlyAndIgnoresUnknownMembers) {
    EXPECT_EQ(TeamJoined::fromJson(json::parse(R"({"team":"t","entry":"e","role":"administrator","x":1})")),
              (TeamJoined{"t", "e", TeamRole::administrator}));
    for (const char* bad : {R"({"team":"t","entry":"e","role":"Administrator"})",
                            R"({"team":"t","entry":"e","role":"owner"})", R"({"team":"t","entry":"e","role":1})",
                            R"({"team":"t","entry":"e"})", R"({"team":null,"entry":"e","role":"member"})",
                            R"({"team":1,"entry":"e","role":"member"})", R"(["t","e","member"])", R"("t")"}) {
        EXPECT_EQ(TeamJoined::fromJson(json::parse(bad)), std::nullopt) << bad;
    }
}

// "created" must be a JSON number holding a whole value that fits in int64. -5.0 reads as -5 and
// INT64_MAX is accepted. 1.5, 2^63, 1e300, a string, a boolean or a missing value are all refused.
TEST(TeamRecordsTest, InviteInfoTakesWholeNumbersOnly) {
    EXPECT_EQ(TeamInviteInfo::fromJson(json::parse(R"({"id":"i","member":"m","created":17,"extra":"x"})")),
              (TeamInviteInfo{"i", "m", 17}));
    EXPECT_EQ(TeamInviteInfo::fromJson(json::parse(R"({"id":"i","member":"m","created":-5.0})")),
              (TeamInviteInfo{"i", "m", -5}));
    EXPECT_EQ(TeamInviteInfo::fromJson(json::parse(R"({"id":"i","member":"m","created":9223372036854775807})")),
              (TeamInviteInfo{"i", "m", INT64_MAX}));
    for (const char* bad :
         {R"({"id":"i","member":"m","created":"17"})", R"({"id":"i","member":"m","created":1.5})",
          R"({"id":"i","member":"m","created":9223372036854775808})", R"({"id":"i","member":"m","created":1e300})",
          R"({"id":"i","member":"m"})", R"({"id":"i","member":"m","created":true})"}) {
        EXPECT_EQ(TeamInviteInfo::fromJson(json::parse(bad)), std::nullopt) << bad;
    }
    // An invite is read only when its secret is present.
    EXPECT_EQ(TeamInvite::fromJson(json::parse(R"({"id":"i","team":"t","secret":"s"})")), (TeamInvite{"i", "t", "s"}));
    EXPECT_EQ(TeamInvite::fromJson(json::parse(R"({"id":"i","team":"t"})")), std::nullopt);
}

// An absent or null member list both read as nullopt and compare equal. An empty array gives an
// empty list, which is a different value.
TEST(TeamRecordsTest, AnAbsentMemberListDiffersFromAnEmptyOne) {
    const auto absent = TeamMe::fromJson(json::parse(R"({"team":"t","entry":"e","role":"member"})"));
    const auto null = TeamMe::fromJson(json::parse(R"({"team":"t","entry":"e","role":"member","members":null})"));
    const auto empty = TeamMe::fromJson(json::parse(R"({"team":"t","entry":"e","role":"member","members":[]})"));
    ASSERT_TRUE(absent && null && empty);
    EXPECT_EQ(absent->members, std::nullopt);
    EXPECT_EQ(*absent, *null);
    ASSERT_TRUE(empty->members.has_value());
    EXPECT_TRUE(empty->members->empty());
    EXPECT_NE(*absent, *empty);
}

// Each member needs a string member, a known role and a boolean "claimed". One bad element, a null
// element or a non-array list refuses the whole view.
TEST(TeamRecordsTest, OneBadMemberFailsTheWholeView) {
    const auto me = TeamMe::fromJson(json::parse(
        R"({"team":"t","entry":"e","role":"representative","members":[
            {"member":"a","role":"member","claimed":true},{"member":"b","role":"administrator","claimed":false}]})"));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->members,
              (std::vector<TeamMember>{{"a", TeamRole::member, true}, {"b", TeamRole::administrator, false}}));
    for (const char* members :
         {R"([{"member":"a","role":"member"}])", R"([{"member":"a","role":"member","claimed":1}])",
          R"([{"member":"a","role":"boss","claimed":true}])", R"({"member":"a"})", R"("a")", R"([null])"}) {
        // Wraps each candidate member list in an otherwise valid record, so only the list can
        // cause the failure.
        const auto text = std::string(R"({"team":"t","entry":"e","role":"member","members":)") + members + "}";
        EXPECT_EQ(TeamMe::fromJson(json::parse(text)), std::nullopt) << members;
    }
}

}  // namespace
}  // namespace vellicor
