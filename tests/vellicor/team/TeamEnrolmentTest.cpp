/*
 * Tests enrolment through TeamClient against the fixture's fake team service: create, claim with a
 * ticket, and join through a team link or an invitation. Each fixture device pairs a client with
 * its own store, and failure yields the VellicorError a call ends with. The tests check the
 * members each request body carries and that the sign-in is tied to the request nonce. They also
 * check that local checks fail before any request, store write or sign-in. Other cases cover how
 * invitation exchange and its errors map to codes, and how the "team:pending" slot is written
 * before a request and cleared after it.
 */
#include "TeamServiceFixture.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamTestIds.h"

namespace vellicor {
namespace {

using fakes::FakeTeamService;

const std::string kTicket = "EBESExQVFhcYGRobHB0eHw";

class TeamEnrolment : public teamtest::TeamServiceFixture {
protected:
    // Each test starts with a fresh device for Alice, with an empty store.
    Device alice = device();

    // A team made by another device, and an invitation to it.
    std::pair<std::string, TeamInvite> invitedTeam() {
        // The owner is a separate device, so Alice's store and requests hold only her own
        // enrolment.
        auto owner = device();
        const auto joined = run(owner.client->create("Owner", provider("owner")));
        return {joined.team, run(owner.client->invite(joined.team))};
    }
};

TEST_F(TeamEnrolment, EachOperationSendsItsOwnMembers) {
    const auto created = run(alice.client->create("Alice", provider("alice")));
    // Registers kTeam with kTicket in the fake state so that Bob's claim is accepted.
    state.addClaimable(kTeam, kTicket);
    auto bob = device();
    run(bob.client->claim(kTeam, kTicket, "Bob", provider("bob")));
    auto carol = device();
    run(carol.client->join(*state.teamLink(created.team), "Carol", TeamProof::password("eight888")));

    // Three enrolments give exactly three recorded requests, in call order.
    const auto bodies = service.requests();
    ASSERT_EQ(bodies.size(), 3u);
    const auto create = bodyOf(bodies[0]), claim = bodyOf(bodies[1]), join = bodyOf(bodies[2]);
    EXPECT_EQ(bodies[0].route, "team/create");
    // create carries neither "q" nor "ticket", claim carries only "ticket", and join carries only
    // "q".
    EXPECT_FALSE(create.contains("q") || create.contains("ticket"));
    EXPECT_EQ(claim["ticket"], kTicket);
    EXPECT_FALSE(claim.contains("q"));
    EXPECT_TRUE(join.contains("q"));
    EXPECT_FALSE(join.contains("ticket"));
    for (const auto& body : {create, claim, join}) {
        EXPECT_TRUE(body.contains("team") && body.contains("nameHash") && body.contains("add") && body.contains("v") &&
                    body.contains("rblob"));
    }
    // A provider sign-in sends "token" and a password sends "kauth", never both; "kind" names the
    // proof used.
    EXPECT_TRUE(create.contains("token") && !create.contains("kauth"));
    EXPECT_TRUE(join.contains("kauth") && !join.contains("token"));
    EXPECT_EQ(join["kind"], "password");
    EXPECT_EQ(create["kind"], "google");
    // Sorted members: "add" first, "v" last.
    EXPECT_EQ(bodies[2].body.rfind("{\"add\":", 0), 0u);
    EXPECT_EQ(bodies[2].body.find("\"v\":") > bodies[2].body.find("\"team\":"), true);
    expectAllSignedRequestsVerified();
    // Each device now holds its key, and the pending slot is empty.
    EXPECT_FALSE(alice.store->items().count("team:pending"));
    EXPECT_NO_THROW(run(alice.client->me(created.team)));
}

TEST_F(TeamEnrolment, CreateTiesTheSignInToTheRequestNonceAlsoOnTheRetry) {
    // The first create is answered with a time-offset reply, which makes the client send it again.
    service.enqueue(FakeTeamService::timeOff(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    run(alice.client->create("Alice", provider("alice")));
    const auto seen = service.requestsTo("team/create");
    ASSERT_EQ(seen.size(), 2u);
    // The retry reuses the request nonce, and the sign-in ran once, on a nonce built from
    // "create|", that nonce and the key sent.
    EXPECT_EQ(seen[0].nonce, seen[1].nonce);
    ASSERT_EQ(signedNonces->size(), 1u);
    EXPECT_EQ(signedNonces->front(), localNonce("vct1", "create|" + seen[1].nonce + "|" + seen[1].key));
}

TEST_F(TeamEnrolment, LocalChecksComeFirstInTheirOrderAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<runtime::Awaitable<TeamJoined>()> call;
        const char* code;
    };
    // Order matters: the name is checked before the password, team and ticket before the name, and
    // an invitation marker anywhere makes the text an invitation.
    const std::vector<Case> cases = {
        {"short password", [&] { return alice.client->create("Alice", TeamProof::password("seven77")); },
         "password_too_short"},
        {"empty name before short password", [&] { return alice.client->create(" ", TeamProof::password("x")); },
         "name_invalid"},
        {"claim team of 15 bytes",
         [&] { return alice.client->claim("AAECAwQFBgcICQoLDA0O", kTicket, "A", provider("a")); }, "qr_invalid"},
        {"claim padded team", [&] { return alice.client->claim(kTeam + "==", kTicket, "A", provider("a")); },
         "qr_invalid"},
        {"claim ticket with +",
         [&] { return alice.client->claim(kTeam, "EBESExQVFhcYGRobHB0e+w", "A", provider("a")); }, "qr_invalid"},
        {"bad claim before bad name", [&] { return alice.client->claim("x", kTicket, "", provider("a")); },
         "qr_invalid"},
        {"no link", [&] { return alice.client->join("hello", "A", provider("a")); }, "qr_invalid"},
        {"bad invitation", [&] { return alice.client->join("vci1:" + kTeam + ".x", "A", provider("a")); },
         "invite_invalid"},
        {"invitation marker wins over a team link",
         [&] { return alice.client->join("vct1:" + kTeam + "." + kTicket + "#vci1:bad", "A", provider("a")); },
         "invite_invalid"},
    };
    for (const auto& c : cases) {
        // Every case fails with its code while sending nothing, touching the store, or running a
        // sign-in.
        EXPECT_EQ(failure(c.call()).code(), c.code) << c.name;
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(alice.store->log().empty());
    EXPECT_TRUE(signedNonces->empty());
    // Eight scalars after NFKC pass, the ligature counting as two.
    EXPECT_NO_THROW(run(alice.client->create("Alice", TeamProof::password("abcdef\uFB01"))));
}

// Joining by invitation first trades the invitation for the team link through team/qr, a request
// with no signature header.
TEST_F(TeamEnrolment, AnInvitationIsExchangedForTheLinkUnsigned) {
    const auto [team, invite] = invitedTeam();
    service.clearRequests();
    const auto joined = run(alice.client->join("vci1:" + team + "." + invite.secret, "Alice", provider("alice")));
    EXPECT_EQ(joined.team, team);
    const auto qr = service.requestsTo("team/qr");
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_TRUE(qr[0].header.empty());
    EXPECT_EQ(qr[0].target, "/v1/team/qr");
    EXPECT_EQ(bodyOf(qr[0]), (nlohmann::json{{"team", team}, {"invite", invite.secret}}));
    // join's "q" comes from the exchanged link, namely the text after "vct1:" and the next 23
    // characters.
    EXPECT_EQ(bodyOf(service.requestsTo("team/join")[0])["q"], state.teamLink(team)->substr(5 + 23));
}

TEST_F(TeamEnrolment, TheExchangeUrlHasOneSlashAndItsFailuresMapToCodes) {
    const auto [team, invite] = invitedTeam();
    // A base URL with a trailing slash must still yield a single slash before "v1".
    auto slash = device(service.base() + "/");
    const std::string text = "vci1:" + team + "." + invite.secret;
    EXPECT_NO_THROW(run(slash.client->join(text, "Slash", provider("s"))));
    EXPECT_EQ(service.requestsTo("team/qr").back().target, "/v1/team/qr");

    struct Case {
        FakeTeamService::Canned reply;
        VellicorError expected;
    };
    // A 200 reply with a malformed or missing "q" is "bad_response"; a non-JSON error keeps its
    // status as "internal"; a service error code is passed on with its status.
    const std::vector<Case> cases = {
        {FakeTeamService::json(200, {{"q", "AAECAwQFBgcICQoLDA0O"}}), VellicorError("bad_response", 200)},
        {FakeTeamService::json(200, {{"other", 1}}), VellicorError("bad_response", 200)},
        {FakeTeamService::raw(404, "nope"), VellicorError("internal", 404)},
        {FakeTeamService::error(410, "invite_gone"), VellicorError("invite_gone", 410)},
    };
    for (const auto& c : cases) {
        service.enqueue(c.reply);
        EXPECT_EQ(failure(alice.client->join(text, "Alice", provider("alice"))), c.expected) << c.expected.code();
    }
    // None of these failures gets far enough to write anything to Alice's store.
    EXPECT_TRUE(alice.store->log().empty());
}

TEST_F(TeamEnrolment, AnotherTeamInTheAnswerIsBadResponseAndLeavesNoKey) {
    // The canned answer names kTeam rather than the team being created, and the client rejects it.
    service.enqueue(FakeTeamService::json(200, {{"team", kTeam}, {"entry", "e"}, {"role", "member"}}));
    EXPECT_EQ(failure(alice.client->create("Alice", provider("alice"))), VellicorError("bad_response"));
    // The pending key written before the request is removed again, leaving the store empty.
    EXPECT_TRUE(alice.store->items().empty());
}

TEST_F(TeamEnrolment, AFailedRequestRemovesThePendingKey) {
    service.enqueue(FakeTeamService::error(403, "link_invalid"));
    EXPECT_EQ(failure(alice.client->create("Alice", provider("alice"))), VellicorError("link_invalid", 403));
    EXPECT_TRUE(alice.store->items().empty());
    const auto log = alice.store->log();
    // The log shows that the pending key is written first and removed last, even when the request
    // fails.
    EXPECT_EQ(log.front(), "write team:pending");
    EXPECT_EQ(log.back(), "remove team:pending");
}

TEST_F(TeamEnrolment, ASignStepFailureIsPassedOnOrBecomesSigninFailed) {
    // A VellicorError thrown by the sign-in is passed on unchanged; any other exception becomes
    // "signin_failed".
    auto refusing = TeamProof::provider(TeamProvider::apple, [](std::string) -> runtime::Awaitable<std::string> {
        throw VellicorError("signin_cancelled");
    });
    EXPECT_EQ(failure(alice.client->create("Alice", refusing)), VellicorError("signin_cancelled"));
    auto broken = TeamProof::provider(
        TeamProvider::apple, [](std::string) -> runtime::Awaitable<std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(failure(alice.client->create("Alice", broken)), VellicorError("signin_failed"));
    auto noSubject =
        TeamProof::provider(TeamProvider::apple, [](std::string) { return teamtest::fakeSignIn("", "n"); });
    EXPECT_EQ(failure(alice.client->create("Alice", noSubject)), VellicorError("token_invalid"));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(alice.store->items().empty());
}

TEST_F(TeamEnrolment, AFailedStoreWriteEndsBeforeAnythingIsSent) {
    alice.store->failOn("write team:pending");
    // The pending write comes before the request, so its keychain error, with its status, ends the
    // call before anything is sent.
    EXPECT_EQ(failure(alice.client->create("Alice", provider("alice"))), VellicorError("keychain", -25308));
    EXPECT_TRUE(service.requests().empty());
}

// An adoption that is stored stands even when clearing the pending slot fails: the service has
// accepted the membership, and reporting a failure would make the caller enrol a second time.
TEST_F(TeamEnrolment, AFailureToClearThePendingSlotDoesNotFailTheEnrolment) {
    // Once healed, the stored membership still works, and no second create was sent.
    alice.store->failOn("remove team:pending");
    const auto joined = run(alice.client->create("Alice", provider("alice")));
    alice.store->heal();
    EXPECT_EQ(run(alice.client->me(joined.team)).entry, joined.entry);
    EXPECT_EQ(service.requestsTo("team/create").size(), 1u);
}

TEST(TeamProofTest, KindsAndLinkReadersUnderTheClientsNames) {
    // Each proof reports its kind under the client's name for it, and a copied password proof
    // keeps its text.
    EXPECT_EQ(TeamProof::password("pw").kind(), "password");
    EXPECT_EQ(TeamProof::apple(asio::system_executor(), {}).kind(), "apple");
    EXPECT_EQ(TeamProof::google("client", {}, nullptr).kind(), "google");
    const auto copy = TeamProof::password("secret words");
    const auto again = copy;
    EXPECT_EQ(again.passwordText(), "secret words");
    EXPECT_EQ(TeamClient::parseTeamLink("vct1:" + kTeam + "." + kTicket), (TeamLink{kTeam, kTicket}));
    EXPECT_EQ(TeamClient::parseInvite("vci1:" + kTeam + "." + kTicket), (TeamInviteLink{kTeam, kTicket}));
    // parseInvite accepts only the "vci1:" marker, so a team link is refused as "invite_invalid".
    EXPECT_EQ(teamtest::codeOf([] { TeamClient::parseInvite("vct1:" + kTeam + "." + kTicket); }), "invite_invalid");
}

}  // namespace
}  // namespace vellicor
