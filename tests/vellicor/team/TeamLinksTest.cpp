/*
 * Tests reading team links (tag "vct1:") and invitation links (tag "vci1:"), each holding two
 * 22-character base64url texts joined by a dot. parse() finds the link bare or after any fragment
 * mark, while accepts() also takes only a bare link or the app's join link. TeamTexts::link splits
 * a tagged link into its two texts, and TeamTexts::sub reads the subject of an identity token.
 * Failures are compared by error code through codeOf.
 */
#include <gtest/gtest.h>

#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamTestIds.h"

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/team/TeamInviteLink.h"
#include "vellicor/team/TeamLink.h"
#include "vellicor/team/TeamTexts.h"

namespace vellicor {
namespace {

// Canonical 16-byte texts end in "A", "Q", "g" or "w".
const std::string kQ = "EBESExQVFhcYGRobHB0eHw";
// The join link base, then a fixed id and a '#', so the tagged text follows the fragment mark
// directly.
const std::string kJoin = std::string(LocalQR::kJoinBase) + "dev.brenvik.team#";

using teamtest::codeOf;

// The loop builds a 22-character text ending in each allowed last character and checks that it
// parses in both positions.
TEST(TeamLinksTest, GoldenTeamLinkParsesBareOrAfterAFragmentMark) {
    EXPECT_EQ(TeamLink::parse("vct1:" + kTeam + "." + kQ), (TeamLink{kTeam, kQ}));
    EXPECT_EQ(TeamLink::parse("https://example.com/t#vct1:" + kTeam + "." + kQ), (TeamLink{kTeam, kQ}));
    EXPECT_EQ(TeamLink::parse(kJoin + "vct1:" + kTeam + "." + kQ), (TeamLink{kTeam, kQ}));
    for (const std::string last : {"A", "Q", "g", "w"}) {
        const std::string part = kTeam.substr(0, 21) + last;
        EXPECT_EQ(TeamLink::parse("vct1:" + part + "." + part).team, part);
    }
}

// When the tag appears more than once, only the last occurrence is read. An earlier malformed
// link, such as one with ".junk", does not spoil it.
TEST(TeamLinksTest, TheLastOccurrenceIsRead) {
    const std::string other = "MDEyMzQ1Njc4OTAxMjM0NQ";
    EXPECT_EQ(TeamLink::parse("x#vct1:" + kTeam + "." + kQ + "#vct1:" + other + "." + other), (TeamLink{other, other}));
    EXPECT_EQ(TeamLink::parse("vct1:" + kTeam + ".junk#vct1:" + other + "." + kQ), (TeamLink{other, kQ}));
}

// Every case must fail both parse(), with "qr_invalid", and accepts(). No whitespace, padding, set
// spare bits, wrong length, extra parts or trailing text is tolerated, and the tag is
// case-sensitive.
TEST(TeamLinksTest, MalformedTeamLinks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vct1:" + kTeam + "." + kQ + "\n", "trailing line break"},
        {" vct1:" + kTeam + "." + kQ, "leading space"},
        {"vct1:" + kTeam + "==." + kQ, "padding"},
        {"vct1:" + kTeam.substr(0, 21) + "B." + kQ, "spare bits set"},
        {"vct1:" + kTeam.substr(0, 21) + "." + kQ, "21 characters"},
        {"vct1:" + kTeam + "A." + kQ, "23 characters"},
        {"vct1:" + kTeam + "." + kQ + "." + kQ, "three parts"},
        {"vct1:" + kTeam + ".", "empty second part"},
        {"vct1:" + kTeam + "." + kQ + "&x=1", "trailing parameter"},
        {"vct1:" + kTeam + "." + kQ + "#more", "second fragment"},
        {"vci1:" + kTeam + "." + kQ, "invitation link"},
        {"VCT1:" + kTeam + "." + kQ, "tag case"},
        {"", "empty"},
    };
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(codeOf([&] { TeamLink::parse(text); }), "qr_invalid") << what;
        EXPECT_FALSE(TeamLink::accepts(text)) << what;
    }
}

// Invitation links parse the same way but under their own tag. A team link, or an invitation
// without its second text, is "invite_invalid".
TEST(TeamLinksTest, InvitationLinks) {
    EXPECT_EQ(TeamInviteLink::parse("vci1:" + kTeam + "." + kQ), (TeamInviteLink{kTeam, kQ}));
    EXPECT_EQ(TeamInviteLink::parse("https://x.example/i#vci1:" + kTeam + "." + kQ), (TeamInviteLink{kTeam, kQ}));
    EXPECT_EQ(codeOf([&] { TeamInviteLink::parse("vct1:" + kTeam + "." + kQ); }), "invite_invalid");
    EXPECT_EQ(codeOf([&] { TeamInviteLink::parse("vci1:" + kTeam); }), "invite_invalid");
}

// accepts() is narrower than parse(): a link after some other site's fragment parses but is not
// recognised.
TEST(TeamLinksTest, RecogniserTakesOnlyBareOrJoinLinkFragments) {
    EXPECT_TRUE(TeamLink::accepts("vct1:" + kTeam + "." + kQ));
    EXPECT_TRUE(TeamLink::accepts(kJoin + "vct1:" + kTeam + "." + kQ));
    EXPECT_FALSE(TeamLink::accepts("https://example.com/t#vct1:" + kTeam + "." + kQ));
    // The join link's own fragment must begin with the tag.
    EXPECT_FALSE(TeamLink::accepts(kJoin + "x#vct1:" + kTeam + "." + kQ));
    // The id between the join base and '#' must itself be valid, and one containing a space is
    // refused.
    EXPECT_FALSE(TeamLink::accepts(std::string(LocalQR::kJoinBase) + "bad id#vct1:" + kTeam + "." + kQ));
    EXPECT_FALSE(TeamLink::accepts(kJoin + "vci1:" + kTeam + "." + kQ));
}

// link() returns the two texts only when the given tag matches, and otherwise returns an empty
// optional.
TEST(TeamLinksTest, LinkFinderGivesTheTwoTexts) {
    const auto parts = TeamTexts::link("vci1:" + kTeam + "." + kQ, TeamTexts::kInviteTag);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, kTeam);
    EXPECT_EQ(parts->second, kQ);
    EXPECT_FALSE(TeamTexts::link("vci1:" + kTeam + "." + kQ, TeamTexts::kTeamTag));
}

// Builds a three-piece token whose middle piece is the base64url of the given JSON. The header and
// signature pieces are fixed texts.
std::string token(const std::string& payloadJson) {
    return "eyJhbGciOiJSUzI1NiJ9." + Binding::b64u(payloadJson) + ".c2ln";
}

// sub() needs exactly three pieces and a non-empty payload in canonical base64url, with no padding
// and no characters outside the alphabet. The payload must be a JSON object whose "sub" is a
// non-empty string, and anything else is "token_invalid".
TEST(TeamLinksTest, SubjectOfAnIdentityToken) {
    EXPECT_EQ(TeamTexts::sub(token(R"({"sub":"001234.abc","aud":"x"})")), "001234.abc");
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"a.b", "two pieces"},
        {"a..c", "empty payload"},
        {"a.b.c.d", "four pieces"},
        {token(R"({"sub":5})"), "number subject"},
        {token(R"({"sub":""})"), "empty subject"},
        {token(R"({"aud":"x"})"), "no subject"},
        {token(R"(["sub"])"), "not an object"},
        {"h." + Binding::b64u(std::string(R"({"sub":"x"})")) + "=.s", "padding"},
        {"h.@@@.s", "outside the alphabet"},
    };
    for (const auto& [text, what] : bad) {
        EXPECT_EQ(codeOf([&] { TeamTexts::sub(text); }), "token_invalid") << what;
    }
}

}  // namespace
}  // namespace vellicor
