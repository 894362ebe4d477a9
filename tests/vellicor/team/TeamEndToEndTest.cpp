// One team's life across three devices, against the fake team service: enrol, recover on a
// fresh device, share sealed records, manage invitations and roles, remove a member.

#include "TeamServiceFixture.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/ErrorCode.h"

namespace vellicor {
namespace {

class TeamEndToEnd : public teamtest::TeamServiceFixture {};

TEST_F(TeamEndToEnd, ATeamFromEnrolmentToRemoval) {
    auto alice = device();
    const auto joined = run(alice.client->create("Alice", TeamProof::password("correct horse battery")));
    EXPECT_EQ(joined.role, TeamRole::representative);
    const auto team = joined.team;
    EXPECT_EQ(run(alice.client->dataKeys(team)), (std::vector<std::int64_t>{1}));
    const auto record = alice.client->seal(team, "notes", bytesOf("hello team"));

    // A second device of Alice's with nothing stored recovers the membership through the link.
    auto laptop = device();
    const auto link = *state.teamLink(team);
    const auto entry =
        run(laptop.client->recover(link, "  alice ", TeamProof::password("correct horse battery"), false));
    EXPECT_EQ(entry, (TeamEntry{team, joined.entry}));
    EXPECT_EQ(run(laptop.client->dataKeys(team)), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(laptop.client->open(team, "notes", record), bytesOf("hello team"));

    // A newer key: the record is sealed again under it and the first device still reads it.
    state.rotateDataKey(team);
    EXPECT_EQ(run(laptop.client->dataKeys(team)), (std::vector<std::int64_t>{1, 2}));
    const auto resealed = laptop.client->reseal(team, "notes", record);
    EXPECT_NE(resealed, record);
    run(alice.client->dataKeys(team));
    EXPECT_EQ(alice.client->open(team, "notes", resealed), bytesOf("hello team"));

    // Invitations: one revoked, one used by Carol with a Google sign-in.
    const auto unused = run(alice.client->invite(team));
    EXPECT_EQ(unused.team, team);
    EXPECT_EQ(run(alice.client->listInvites(team)).size(), 1u);
    run(alice.client->revokeInvite(team, unused.id));
    EXPECT_TRUE(run(alice.client->listInvites(team)).empty());
    EXPECT_EQ(failure(alice.client->revokeInvite(team, unused.id)), VellicorError("not_found", 404));
    const auto invitation = run(laptop.client->invite(team));
    auto carol = device();
    const auto carolJoined = run(carol.client->join(
        "https://example.com/j#vci1:" + invitation.team + "." + invitation.secret, "Carol", provider("carol-sub")));
    EXPECT_EQ(carolJoined.role, TeamRole::member);
    EXPECT_EQ(failure(carol.client->invite(team)), VellicorError("forbidden", 403));

    run(alice.client->setRole(team, carolJoined.entry, TeamRole::administrator));
    EXPECT_EQ(run(carol.client->me(team)).role, TeamRole::administrator);
    const auto view = run(alice.client->me(team));
    ASSERT_TRUE(view.members.has_value());
    EXPECT_EQ(view.members->size(), 2u);

    // Removed, Carol keeps what she had but can open nothing sealed afterwards.
    run(carol.client->dataKeys(team));
    run(alice.client->remove(team, carolJoined.entry));
    EXPECT_EQ(failure(carol.client->dataKeys(team)), VellicorError("not_member", 403));
    EXPECT_EQ(run(alice.client->dataKeys(team)), (std::vector<std::int64_t>{1, 2, 3}));
    const auto later = alice.client->seal(team, "notes", bytesOf("after carol"));
    EXPECT_EQ(teamtest::codeOf([&] { carol.client->open(team, "notes", later); }), "data_key_missing");
    EXPECT_EQ(carol.client->open(team, "notes", resealed), bytesOf("hello team"));  // what she had

    expectAllSignedRequestsVerified();
}

}  // namespace
}  // namespace vellicor
