/*
 * Tests the team client's membership operations against FakeTeamService through
 * TeamServiceFixture. SetUp has alice create a team and fetch its data keys, then clears the
 * request log so each test sees only its own traffic. The tests check several things: calls
 * without a local membership record fail before anything is sent; request bodies name no team;
 * leaving or deleting forgets local keys only when the service call succeeds; replies are parsed
 * strictly per operation; data-key sets are validated and replaced as a whole, with old secrets
 * zeroed; and recovery cancellation and rekeying behave as expected. Every TeamSecret the client
 * creates is collected through onSecret so zeroing can be checked.
 */
#include "TeamServiceFixture.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/ErrorCode.h"

namespace vellicor {
namespace {

using fakes::FakeTeamService;

class TeamMembership : public teamtest::TeamServiceFixture {
protected:
    Device alice = device();
    std::string team;
    // Every secret reported through alice's onSecret hook, in the order it was made.
    std::vector<std::shared_ptr<TeamSecret>> secrets;

    void SetUp() override {
        alice.client->onSecret = [this](std::shared_ptr<TeamSecret> s) { secrets.push_back(std::move(s)); };
        team = run(alice.client->create("Alice", provider("alice"))).team;
        run(alice.client->dataKeys(team));
        // Clearing here keeps the create and dataKeys requests out of each test's request checks.
        service.clearRequests();
    }

    // Membership is judged by whether alice's store still holds the "teamref:" record for the
    // team.
    bool member() { return alice.store->items().count("teamref:" + team) > 0; }
};

// The stranger holds no record for this team id, so every operation fails with not_member and the
// service receives no request.
TEST_F(TeamMembership, WithoutAMembershipNothingIsSent) {
    auto stranger = device();
    const std::string other = "AARBQzMONluMUJxQMD0THd";
    EXPECT_EQ(failure(stranger.client->invite(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->revokeInvite(other, "i")), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->listInvites(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->setRole(other, "m", TeamRole::member)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->remove(other, "m")), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->leave(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->deleteTeam(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->me(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->dataKeys(other)), VellicorError("not_member"));
    EXPECT_EQ(failure(stranger.client->authorizeReplacement(other, "k")), VellicorError("not_member"));
    EXPECT_TRUE(service.requests().empty());
}

// Each body carries only the operation's own fields: invite sends "{}", and the other two send the
// member and role, or the invite id.
TEST_F(TeamMembership, BodiesNeverNameTheTeam) {
    const auto invite = run(alice.client->invite(team));
    run(alice.client->setRole(team, "m1", TeamRole::administrator));
    run(alice.client->revokeInvite(team, invite.id));
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[1].body, R"({"member":"m1","role":"administrator"})");
    EXPECT_EQ(seen[2].body, R"({"id":")" + invite.id + "\"}");
    expectAllSignedRequestsVerified();
}

// leave() returns true only for a reply with "deleted": true. An empty object, null or false gives
// false, but in all four cases bob's store ends empty, sealing fails for lack of a data key and
// me() reports not_member.
TEST_F(TeamMembership, LeavingForgetsTheTeamWhateverTheServiceSays) {
    struct Case {
        FakeTeamService::Canned reply;
        bool result;
    };
    for (const auto& c : {Case{FakeTeamService::json(200, nlohmann::json::object()), false},
                          Case{FakeTeamService::json(200, {{"deleted", true}}), true},
                          Case{FakeTeamService::json(200, {{"deleted", nullptr}}), false},
                          Case{FakeTeamService::json(200, {{"deleted", false}}), false}}) {
        auto bob = device();
        // Bob joins through the team's link and fetches keys, so there are stored items and data
        // keys to forget.
        const auto joined = run(bob.client->join(*state.teamLink(team), "Bob", provider("bob")));
        run(bob.client->dataKeys(team));
        service.enqueue(c.reply);
        EXPECT_EQ(run(bob.client->leave(team)), c.result);
        EXPECT_TRUE(bob.store->items().empty());
        EXPECT_EQ(teamtest::codeOf([&] { bob.client->seal(team, "c", Bytes{1}); }), "data_key_missing");
        EXPECT_EQ(failure(bob.client->me(team)), VellicorError("not_member"));
    }
    expectAllSignedRequestsVerified();
}

// A server error, a non-boolean "deleted", or an array reply makes leave fail. Alice then keeps
// her record and her data keys.
TEST_F(TeamMembership, AFailedLeaveKeepsEverything) {
    for (const auto& reply : {FakeTeamService::error(500, "down"), FakeTeamService::json(200, {{"deleted", "yes"}}),
                              FakeTeamService::json(200, nlohmann::json::array())}) {
        service.enqueue(reply);
        // Checks only that leave failed, not which code it failed with.
        EXPECT_NE(failure(alice.client->leave(team)).code(), "no error");
        EXPECT_TRUE(member());
        EXPECT_NO_THROW(alice.client->seal(team, "c", Bytes{1}));
    }
}

// The service deletes the team, but removing alice's key item fails with a keychain error carrying
// the store's status. Her data keys stay usable, so sealing still succeeds.
TEST_F(TeamMembership, AFailureToForgetAfterDeletingKeepsTheDataKeys) {
    alice.store->failOn("remove team:" + TeamKeys::label("quillon", team, "m1"));
    EXPECT_EQ(failure(alice.client->deleteTeam(team)), VellicorError("keychain", -25308));
    EXPECT_FALSE(state.teamExists(team));
    EXPECT_NO_THROW(alice.client->seal(team, "c", Bytes{1}));
    expectAllSignedRequestsVerified();
}

// listInvites needs an "invites" array, and an empty object is bad_response. remove accepts any
// JSON body. setRole rejects an empty body with no content type. An invite reply without a secret
// is refused.
TEST_F(TeamMembership, AnswersAreReadAsEachOperationExpects) {
    service.enqueue(FakeTeamService::json(200, {{"invites", nlohmann::json::array()}}));
    EXPECT_TRUE(run(alice.client->listInvites(team)).empty());
    service.enqueue(FakeTeamService::json(200, nlohmann::json::object()));
    EXPECT_EQ(failure(alice.client->listInvites(team)), VellicorError("bad_response", 200));
    for (const char* body : {"{}", "[1]", "\"x\"", "7"}) {
        service.enqueue(FakeTeamService::raw(200, body, "application/json"));
        EXPECT_NO_THROW(run(alice.client->remove(team, "m9"))) << body;
    }
    service.enqueue(FakeTeamService::raw(200, "", ""));
    EXPECT_EQ(failure(alice.client->setRole(team, "m1", TeamRole::member)), VellicorError("bad_response", 200));
    service.enqueue(FakeTeamService::json(200, {{"id", "i"}, {"team", team}}));
    EXPECT_EQ(failure(alice.client->invite(team)), VellicorError("bad_response", 200));
}

// The reply lists numbers 3, 1, 5 and 5, and dataKeys returns them sorted and deduplicated as {1,
// 3, 5}. One secret is made per listed key, four in all. The sealed record is checked to have 5,
// the newest number, at byte 7.
TEST_F(TeamMembership, DataKeysAreCheckedAndReplacedAsAWhole) {
    const auto key = [](std::uint8_t fill) { return Binding::b64u(Bytes(32, fill)); };
    secrets.clear();
    service.enqueue(FakeTeamService::json(200, {{"keys",
                                                 {{{"n", 3}, {"key", key(3)}},
                                                  {{"n", 1}, {"key", key(1)}},
                                                  {{"n", 5}, {"key", key(4)}},
                                                  {{"n", 5}, {"key", key(5)}}}}}));
    EXPECT_EQ(run(alice.client->dataKeys(team)), (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(secrets.size(), 4u);
    const auto held = secrets;
    const auto record = alice.client->seal(team, "c", Bytes{7});
    EXPECT_EQ(Binding::fromCanonicalB64u(record)->at(7), 5);

    // Each bad entry fails the whole reply with bad_response: a number that is zero, negative or
    // 2^32, a key of 31 or 33 bytes, or a key that is padded or uses the non-URL alphabet. The
    // secrets made for the failed reply are zeroed, and the earlier set still opens the record.
    for (const auto& bad : {nlohmann::json{{"n", 0}, {"key", key(1)}}, nlohmann::json{{"n", -1}, {"key", key(1)}},
                            nlohmann::json{{"n", 4294967296}, {"key", key(1)}},
                            nlohmann::json{{"n", 2}, {"key", Binding::b64u(Bytes(31, 1))}},
                            nlohmann::json{{"n", 2}, {"key", Binding::b64u(Bytes(33, 1))}},
                            nlohmann::json{{"n", 2}, {"key", key(1) + "="}},
                            nlohmann::json{{"n", 2}, {"key", "+/" + key(1).substr(2)}}}) {
        secrets.clear();
        service.enqueue(FakeTeamService::json(200, {{"keys", {{{"n", 2}, {"key", key(2)}}, bad}}}));
        EXPECT_EQ(failure(alice.client->dataKeys(team)), VellicorError("bad_response")) << bad.dump();
        for (const auto& s : secrets) EXPECT_EQ(s->bytes(), Bytes(32, 0));
        EXPECT_EQ(alice.client->open(team, "c", record), Bytes{7});  // the earlier set stays
    }
    // A number sent as a string is also bad_response, here reported with the 200 status.
    service.enqueue(FakeTeamService::json(200, {{"keys", {{{"n", "2"}, {"key", key(2)}}}}}));
    EXPECT_EQ(failure(alice.client->dataKeys(team)), VellicorError("bad_response", 200));

    // Replacing the set with {3} zeroes the secrets that were in the old set (held 0, 1 and 3).
    // held[2], the first key numbered 5, was displaced by the later duplicate and so keeps its
    // bytes. The record sealed under key 5 can no longer be opened.
    service.enqueue(FakeTeamService::json(200, {{"keys", {{{"n", 3}, {"key", key(3)}}}}}));
    EXPECT_EQ(run(alice.client->dataKeys(team)), (std::vector<std::int64_t>{3}));
    // The replaced set reads as zeros; the secret a repeated number pushed out was only dropped.
    for (const std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(held[i]->bytes(), Bytes(32, 0)) << i;
    EXPECT_EQ(held[2]->bytes(), Bytes(32, 4));
    EXPECT_EQ(teamtest::codeOf([&] { alice.client->open(team, "c", record); }), "data_key_missing");

    // An empty key list is accepted and leaves no key to seal with.
    service.enqueue(FakeTeamService::json(200, {{"keys", nlohmann::json::array()}}));
    EXPECT_TRUE(run(alice.client->dataKeys(team)).empty());
    EXPECT_EQ(teamtest::codeOf([&] { alice.client->seal(team, "c", Bytes{1}); }), "data_key_missing");
}

// The password length check (five characters fails, eight passes) and the membership check both
// happen before any request is sent.
TEST_F(TeamMembership, KeyReplacementSendsFreshMaterialUnderTheSameNonce) {
    EXPECT_EQ(failure(alice.client->rekey("AARBQzMONluMUJxQMD0THd", TeamProof::password("five5"))),
              VellicorError("password_too_short"));
    EXPECT_EQ(failure(alice.client->rekey("AARBQzMONluMUJxQMD0THd", TeamProof::password("eight888"))),
              VellicorError("not_member"));
    EXPECT_TRUE(service.requests().empty());

    // The fake answers the first cancel-recovery request with a time reply carrying the current
    // milliseconds, and the client sends the request again. The two requests share one nonce.
    service.enqueue(FakeTeamService::timeOff(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    // Cleared so that only this operation's local nonce signatures are counted.
    signedNonces->clear();
    EXPECT_EQ(run(alice.client->cancelRecovery(team, provider("alice"))), "m1");
    auto seen = service.requestsTo("team/cancel-recovery");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].nonce, seen[1].nonce);
    ASSERT_EQ(signedNonces->size(), 1u);
    // The single local signature is over "cancel|", the nonce, "|" and the request key, under the
    // "vct1" context.
    EXPECT_EQ(signedNonces->front(), localNonce("vct1", "cancel|" + seen[1].nonce + "|" + seen[1].key));
    const auto body = bodyOf(seen[1]);
    // The cancel body carries none of the team id, name hash, q or kauth, and starts with the
    // "add" field.
    EXPECT_FALSE(body.contains("team") || body.contains("nameHash") || body.contains("q") || body.contains("kauth"));
    EXPECT_EQ(seen[1].body.rfind("{\"add\":", 0), 0u);

    // A password rekey sends kauth and no token.
    EXPECT_EQ(run(alice.client->rekey(team, TeamProof::password("a new password"))), "m1");
    const auto rekey = bodyOf(service.requestsTo("team/rekey").back());
    EXPECT_TRUE(rekey.contains("kauth") && !rekey.contains("token"));

    // The entry returned by rekey is whatever the service answers. Alice's stored membership still
    // names m1.
    service.enqueue(FakeTeamService::json(200, {{"entry", "m77"}}));
    EXPECT_EQ(run(alice.client->rekey(team, provider("alice"))), "m77");
    EXPECT_EQ(alice.client->keys().membership(team)->entry, "m1");
    expectAllSignedRequestsVerified();
}

}  // namespace
}  // namespace vellicor
