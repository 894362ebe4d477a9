/*
 * Tests recovery of a team membership onto a second device, the phone, after the first device,
 * alice, has enrolled with a password or a provider proof. Each test calls enrolAlice, then has
 * the phone recover either through the team link (recover) or with a sponsor's authorisation
 * (recoverSponsored). The tests then check several things: the requests the fake service recorded,
 * with their bodies and signing keys; whether a "team:pending" item is left in the phone's store;
 * the adopted membership; and the secrets the phone's client handed out. Failure cases check the
 * error code and that nothing is left pending or adopted.
 */
#include "TeamServiceFixture.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/ErrorCode.h"

namespace vellicor {
namespace {

using fakes::FakeTeamService;

// The sponsor's side of a sponsored recovery, run on the same context: the member's device
// authorises the key text it is given.
runtime::Awaitable<std::string> sponsor(std::shared_ptr<TeamClient> member, std::string team,
                                        std::shared_ptr<std::vector<std::string>> keys, std::string key) {
    // Records each key text the sponsor is asked to authorise, so a test can match it against the
    // key that signed the recovery requests.
    keys->push_back(key);
    auto asking = member->authorizeReplacement(team, key);
    co_return co_await std::move(asking);
}

// Answers an authorisation with exactly the given text, so a test can feed tokens of chosen sizes
// without a real sponsor.
runtime::Awaitable<std::string> fixedToken(std::string token) { co_return token; }

class TeamRecovery : public teamtest::TeamServiceFixture {
protected:
    // alice enrols and holds the membership; phone is the device that recovers it.
    Device alice = device();
    Device phone = device();
    std::string team;
    std::string entry;
    // Every TeamSecret the phone's client passes to onSecret, in order; the tests expect exactly
    // one, zeroed to 32 zero bytes by the time recovery ends.
    std::vector<std::shared_ptr<TeamSecret>> secrets;

    void enrolAlice(TeamProof proof) {
        const auto joined = run(alice.client->create("Alice", std::move(proof)));
        team = joined.team;
        entry = joined.entry;
        // Hooked after alice's create and only on the phone, so only secrets produced during
        // recovery are collected.
        phone.client->onSecret = [this](std::shared_ptr<TeamSecret> s) { secrets.push_back(std::move(s)); };
        // Drops the enrolment traffic, so requestsTo counts only what the recovery sends.
        service.clearRequests();
    }

    // The team's link as the fake state holds it; recover takes this rather than the bare team id
    // that recoverSponsored takes.
    std::string link() { return *state.teamLink(team); }
    // FailingStore::items lists only names the store has seen, so this is true only if
    // "team:pending" was touched and still holds a value.
    bool pending() { return phone.store->items().count("team:pending") > 0; }
};

TEST_F(TeamRecovery, AProviderProofRecoversThroughTheLinkAndTiesTheTokenToTheNewKey) {
    enrolAlice(provider("alice-sub", TeamProvider::apple));
    // Drops the nonce signed at enrolment, so the single remaining nonce is the one asked for
    // during recovery.
    signedNonces->clear();
    const auto recovered =
        run(phone.client->recover(link(), "alice", provider("alice-sub", TeamProvider::apple), false));
    EXPECT_EQ(recovered, (TeamEntry{team, entry}));
    const auto begin = service.requestsTo("team/recover/begin");
    ASSERT_EQ(begin.size(), 1u);
    const auto beginBody = bodyOf(begin[0]);
    // The link path sends "q" and no "replacement"; the sponsored path in
    // ASponsorAuthorisesTheNewKey sends the reverse.
    EXPECT_TRUE(beginBody.contains("q") && !beginBody.contains("replacement"));
    const auto open = bodyOf(service.requestsTo("team/recover")[0]);
    EXPECT_TRUE(open.contains("token") && !open.contains("kauth"));
    ASSERT_EQ(signedNonces->size(), 1u);
    // The provider signed a nonce built from "recover|", the q sent in begin and the key that
    // signed begin, which ties the provider's token to the new device key.
    EXPECT_EQ(signedNonces->front(),
              localNonce("vct1", "recover|" + beginBody["q"].get<std::string>() + "|" + begin[0].key));
    // The last argument to recover was false, so no removal of other keys is requested.
    EXPECT_TRUE(service.requestsTo("keys/others").empty());
    EXPECT_FALSE(pending());
    // Both devices speak for the membership; R's secret was zeroised.
    EXPECT_NO_THROW(run(phone.client->me(team)));
    EXPECT_NO_THROW(run(alice.client->me(team)));
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets[0]->bytes(), Bytes(32, 0));
    // Every request except team/qr must pass the fake's signature check with a JSON content type.
    expectAllSignedRequestsVerified();
}

TEST_F(TeamRecovery, RemovingTheOthersIsSignedWithTheRecoveryKey) {
    enrolAlice(TeamProof::password("correct horse"));
    // Passing true as the last argument asks recovery to also remove every other key of the
    // membership.
    run(phone.client->recover(link(), "Alice", TeamProof::password("correct horse"), true));
    const auto others = service.requestsTo("keys/others");
    ASSERT_EQ(others.size(), 1u);
    // The removal is sent with an empty object, and it is signed by a different key from the one
    // on the team/recover request.
    EXPECT_EQ(others[0].body, "{}");
    EXPECT_NE(others[0].key, service.requestsTo("team/recover")[0].key);
    // After the removal alice's device is no longer a member, while the phone still is.
    EXPECT_EQ(failure(alice.client->me(team)), VellicorError("not_member", 403));
    EXPECT_NO_THROW(run(phone.client->me(team)));
    expectAllSignedRequestsVerified();
}

TEST_F(TeamRecovery, AFailedRemovalOfTheOthersIsReportedButTheMembershipStays) {
    enrolAlice(provider("alice-sub"));
    // Only keys/others fails, with a 500 and error "down"; every other route is still answered by
    // the fake state.
    answerRoute("keys/others", {500, {{"error", "down"}}});
    // The removal's error is what recover throws, yet the membership was already adopted, nothing
    // is pending and the secret is still zeroed.
    EXPECT_EQ(failure(phone.client->recover(link(), "Alice", provider("alice-sub"), true)), VellicorError("down", 500));
    EXPECT_EQ(phone.client->keys().membership(team)->entry, entry);
    EXPECT_FALSE(pending());
    EXPECT_NO_THROW(run(phone.client->me(team)));
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets[0]->bytes(), Bytes(32, 0));
}

TEST_F(TeamRecovery, AWrongProofRecoversNothing) {
    enrolAlice(TeamProof::password("correct horse"));
    struct Case {
        const char* name;
        TeamProof proof;
        std::string code;
        // Counts team/recover requests: a proof of the wrong kind fails before any is sent (0),
        // while a wrong password reaches the service once and is denied.
        std::size_t opens;  // "team/recover" requests made
    };
    const std::vector<Case> cases = {
        {"other kind", provider("alice-sub"), "recover_failed", 0},
        {"wrong password", TeamProof::password("wrong horse"), "recover_denied", 1},
    };
    for (const auto& c : cases) {
        // Cleared on each pass, so the team/recover count belongs to this case alone.
        service.clearRequests();
        EXPECT_EQ(failure(phone.client->recover(link(), "Alice", c.proof, false)).code(), c.code) << c.name;
        EXPECT_EQ(service.requestsTo("team/recover").size(), c.opens) << c.name;
        EXPECT_FALSE(pending()) << c.name;
        // Neither failing case leaves a membership on the phone.
        EXPECT_EQ(phone.client->keys().membership(team), std::nullopt);
    }
}

TEST_F(TeamRecovery, TheServicesAnswersAreChecked) {
    enrolAlice(TeamProof::password("correct horse"));
    // A 32-byte value in unpadded base64url, the form the cases below change one aspect of at a
    // time.
    const auto v = Binding::b64u(Bytes(32, 1));
    struct Case {
        const char* name;
        std::vector<FakeTeamService::Canned> replies;
        VellicorError expected;
    };
    // Each case's replies are queued ahead of the fake's own answers. A v of 31 or 33 bytes, a
    // padded v, a kind other than the proof's, or a 59-byte rblob gives recover_failed. A missing
    // kind gives bad_response with the status 200.
    const std::vector<Case> cases = {
        {"short v",
         {FakeTeamService::json(200, {{"kind", "password"}, {"v", Binding::b64u(Bytes(31, 1))}})},
         VellicorError("recover_failed")},
        {"long v",
         {FakeTeamService::json(200, {{"kind", "password"}, {"v", Binding::b64u(Bytes(33, 1))}})},
         VellicorError("recover_failed")},
        {"padded v",
         {FakeTeamService::json(200, {{"kind", "password"}, {"v", v + "="}})},
         VellicorError("recover_failed")},
        {"other kind", {FakeTeamService::json(200, {{"kind", "apple"}, {"v", v}})}, VellicorError("recover_failed")},
        {"no kind", {FakeTeamService::json(200, {{"v", v}})}, VellicorError("bad_response", 200)},
        {"blob of 59 bytes",
         {FakeTeamService::json(200, {{"kind", "password"}, {"v", v}}),
          FakeTeamService::json(200, {{"entry", "m1"}, {"rpub", "x"}, {"rblob", Binding::b64u(Bytes(59, 1))}})},
         VellicorError("recover_failed")},
    };
    for (const auto& c : cases) {
        for (const auto& r : c.replies) service.enqueue(r);
        EXPECT_EQ(failure(phone.client->recover(link(), "Alice", TeamProof::password("correct horse"), false)),
                  c.expected)
            << c.name;
        EXPECT_FALSE(pending()) << c.name;
    }
}

TEST_F(TeamRecovery, AcceptanceForAnotherEntryAdoptsNothing) {
    enrolAlice(provider("alice-sub"));
    // The acceptance names entry m99 instead of alice's entry, so the client throws bad_response,
    // adopts nothing and still zeroes the secret it handed out.
    answerRoute("keys/accept", {200, {{"entry", "m99"}, {"role", "child"}}});
    EXPECT_EQ(failure(phone.client->recover(link(), "Alice", provider("alice-sub"), false)),
              VellicorError("bad_response"));
    EXPECT_FALSE(pending());
    EXPECT_EQ(phone.client->keys().membership(team), std::nullopt);
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets[0]->bytes(), Bytes(32, 0));
}

TEST_F(TeamRecovery, ASponsorAuthorisesTheNewKey) {
    enrolAlice(provider("alice-sub"));
    auto keys = std::make_shared<std::vector<std::string>>();
    auto member = alice.client;
    // Each call runs sponsor on alice's client with a copy of the team id, so the sponsor's
    // requests go through the same fake service and context.
    TeamClient::Authorize authorize = [member, team = team, keys](std::string key) {
        return sponsor(member, team, keys, std::move(key));
    };
    const auto recovered = run(phone.client->recoverSponsored(team, "Alice", provider("alice-sub"), authorize, false));
    EXPECT_EQ(recovered.entry, entry);
    ASSERT_EQ(keys->size(), 1u);
    const auto begin = service.requestsTo("team/recover/begin");
    ASSERT_EQ(begin.size(), 1u);
    // begin is signed by the very key the sponsor was asked to authorise.
    EXPECT_EQ(begin[0].key, keys->front());
    const auto body = bodyOf(begin[0]);
    EXPECT_TRUE(body.contains("replacement") && !body.contains("q"));
    // The sponsor's authorisation request body is exactly the key and the team.
    EXPECT_EQ(bodyOf(service.requestsTo("team/recover/authorize")[0]),
              (nlohmann::json{{"key", keys->front()}, {"team", team}}));
    expectAllSignedRequestsVerified();
}

TEST_F(TeamRecovery, ReplacementTokensMustBeSixteenBytes) {
    enrolAlice(provider("alice-sub"));
    // 15 and 17 bytes lie on either side of 16. The recovering side rejects such a token as
    // replacement_invalid, and authorizeReplacement rejects the same token from the service as
    // bad_response.
    for (const std::size_t size : {15u, 17u}) {
        const auto token = Binding::b64u(Bytes(size, 1));
        TeamClient::Authorize authorize = [token](std::string) { return fixedToken(token); };
        EXPECT_EQ(failure(phone.client->recoverSponsored(team, "Alice", provider("alice-sub"), authorize, false)),
                  VellicorError("replacement_invalid"));
        EXPECT_FALSE(pending());
        // Answers alice's authorizeReplacement below with the wrong-sized token in place of the
        // fake's own answer.
        service.enqueue(FakeTeamService::json(200, {{"replacement", token}}));
        EXPECT_EQ(failure(alice.client->authorizeReplacement(team, "key")), VellicorError("bad_response"));
    }
    // Cleared so the empty-log check below covers only the qr_invalid call.
    phone.store->clearLog();
    bool asked = false;
    TeamClient::Authorize noted = [&asked](std::string) {
        asked = true;
        return fixedToken("x");
    };
    // The client rejects this team id as qr_invalid before it asks the authoriser or touches the
    // store.
    EXPECT_EQ(
        failure(phone.client->recoverSponsored("AAECAwQFBgcICQoLDA0O", "Alice", provider("alice-sub"), noted, false)),
        VellicorError("qr_invalid"));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(phone.store->log().empty());
    // The sponsor's own failure reaches the recovering device unchanged.
    TeamClient::Authorize refusing = [](std::string) -> runtime::Awaitable<std::string> {
        throw VellicorError("sponsor_declined");
    };
    EXPECT_EQ(failure(phone.client->recoverSponsored(team, "Alice", provider("alice-sub"), refusing, false)),
              VellicorError("sponsor_declined"));
    EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace vellicor
