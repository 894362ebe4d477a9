// The team client's signed requests against the fake team service over real HTTP (libcurl):
// every request must carry a header the fake verifies from first principles.

#include <gtest/gtest.h>

#include "vellicor/team/OfflineSession.h"

#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/registry/SignedHeaderCheck.h"
#include "support/team/FakeTeamService.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamStoreFixtures.h"

namespace vellicor {
namespace {

using fakes::FakeTeamService;
using fakes::SignedHeaderCheck;
using PrivateKey = crypto::P256PrivateKey;

class TeamTransportTest : public ::testing::Test {
protected:
    FakeTeamService service;
    std::shared_ptr<HttpSession> http = testsupport::pooledHttp();
    // Milliseconds; the clock lambda reads this member, so a test can move the client's time by
    // assigning to now.
    std::int64_t now = 1'700'000'000'000;
    runtime::WallNowMillis clock = [this] { return now; };
    asio::io_context ctx;
    // One key signs every post, and tests compare each request's key with its public key text.
    PrivateKey key = PrivateKey::generateCompact();

    TeamTransportTest() {
        service.setClock([this] { return now; });
        // By default every route answers 200, echoing the route and body so a test can see what
        // arrived.
        service.setRoutes([](const std::string& route, const nlohmann::json& body, const FakeTeamService::Seen&) {
            return FakeTeamService::Outcome{200, {{"route", route}, {"body", body}}};
        });
    }

    TeamTransport transport(std::string base = "") {
        return TeamTransport(base.empty() ? service.base() : base, "quillon", http, clock);
    }

    SignedPost::Answer post(TeamTransport& t, std::string route, nlohmann::json body = nlohmann::json::object(),
                            std::optional<std::string> nonce = std::nullopt) {
        return testsupport::await(ctx, t.post(std::move(route), std::move(body), key, std::move(nonce)));
    }

    // Returns the error the post threw, or "no error" if it succeeded, so EXPECT_EQ fails visibly
    // in that case.
    VellicorError failure(TeamTransport& t, std::string route = "team/me") {
        try {
            post(t, std::move(route));
        } catch (const VellicorError& e) {
            return e;
        }
        return VellicorError("no error");
    }

    void expectAllVerified() {
        for (const auto& seen : service.requests()) {
            EXPECT_TRUE(seen.verified) << seen.target << ": " << seen.problem;
            EXPECT_EQ(seen.contentType, "application/json");
        }
    }
};

// The app id must be non-empty, at most 128 characters and without a newline, and the origin must
// be https with a host; a null pool is accepted at construction.
TEST_F(TeamTransportTest, ConstructionRefusesBadAppIdsAndOriginsWithoutAudience) {
    auto code = [&](std::string origin, std::string appId) {
        try {
            TeamClient::create(origin, appId, std::make_shared<InMemoryPassStore>(), http, nullptr);
        } catch (const VellicorError& e) {
            return e;
        }
        return VellicorError("built");
    };
    EXPECT_EQ(code("https://a.example/v1", ""), VellicorError("bad_request"));
    EXPECT_EQ(code("https://a.example/v1", std::string(129, 'a')), VellicorError("bad_request"));
    EXPECT_EQ(code("https://a.example/v1", "a\nb"), VellicorError("bad_request"));
    EXPECT_EQ(code("https://a.example/v1", std::string(128, 'a')), VellicorError("built"));
    EXPECT_EQ(code("ws://a.example/v1", "quillon"), VellicorError("bad_request"));
    EXPECT_EQ(code("https:///v1", "quillon"), VellicorError("bad_request"));
    EXPECT_EQ(code("not a url", "quillon"), VellicorError("bad_request"));
}

TEST_F(TeamTransportTest, RoutesGoUnderTheBasePathWithOrWithoutItsSlash) {
    // The base with or without a trailing slash gives the same target.
    for (const auto& base : {service.base(), service.base() + "/"}) {
        auto t = transport(base);
        const auto answer = post(t, "team/invite/list");
        EXPECT_EQ(answer.body["route"], "team/invite/list");
    }
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.target, "/v1/team/invite/list");
        EXPECT_EQ(s.key, Keyholes::publicKeyText(key.publicKey()));
        // No offset has been learnt yet, so the signed time is the client's own now.
        EXPECT_EQ(s.time, now);
    }
    expectAllVerified();
}

TEST_F(TeamTransportTest, BodiesAreWrittenWithSortedKeysCompactly) {
    auto t = transport();
    // Keys are sorted at every level and written with no whitespace.
    post(t, "team/recover/authorize", {{"team", "T"}, {"key", "K"}, {"nested", {{"z", 1}, {"a", 2}}}});
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"key":"K","nested":{"a":2,"z":1},"team":"T"})");
    expectAllVerified();
}

TEST_F(TeamTransportTest, AQueryOfTheBaseIsSentButNotSigned) {
    // The base's query follows the route in the target but is left out of what is signed.
    auto t = transport(service.base() + "?tenant=x");
    post(t, "team/me");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/team/me?tenant=x");
    expectAllVerified();  // the fake signs over the path alone
}

TEST_F(TeamTransportTest, TimeOffIsCorrectedOnceKeepingAGivenNonce) {
    auto t = transport();
    // The service runs one hour (3,600,000 ms) ahead of the client.
    const std::int64_t serverNow = now + 3'600'000;
    // The canned time_off answer carries serverNow. The transport retries once at the corrected
    // time, reusing the nonce it was given and the same body, and keeps an offset of 3,600,000.
    service.enqueue(FakeTeamService::timeOff(serverNow));
    service.setClock([serverNow] { return serverNow; });
    const std::string nonce = Keyholes::newNonce();
    post(t, "team/rekey", nlohmann::json::object(), nonce);
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].time, now);
    EXPECT_EQ(seen[1].time, serverNow);
    EXPECT_EQ(seen[0].nonce, nonce);
    EXPECT_EQ(seen[1].nonce, nonce);
    EXPECT_EQ(seen[0].body, seen[1].body);
    EXPECT_EQ(t.offset(), serverNow - now);
    expectAllVerified();
}

TEST_F(TeamTransportTest, WithoutAGivenNonceTheRetryDrawsAFreshOne) {
    auto t = transport();
    // With no nonce supplied the retry is signed with a fresh one.
    service.enqueue(FakeTeamService::timeOff(now + 10));
    service.setClock([this] { return now + 10; });
    post(t, "team/me");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].nonce, seen[1].nonce);
    EXPECT_EQ(seen[1].time, now + 10);
}

TEST_F(TeamTransportTest, ASecondTimeOffEndsTheCallAndKeepsTheFirstCorrection) {
    auto t = transport();
    // The second time_off ends the call with a 401, and the offset stays at 500 from the first
    // correction.
    service.enqueue(FakeTeamService::timeOff(now + 500));
    service.enqueue(FakeTeamService::timeOff(now + 900));
    EXPECT_EQ(failure(t), VellicorError("time_off", 401));
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(t.offset(), 500);
}

TEST_F(TeamTransportTest, OnlyA401WithNowIsRetried) {
    auto t = transport();
    // A time_off with no time in it is not retried, and neither is one with a status of 400, whose
    // error carries that 400; the offset stays 0.
    service.enqueue(FakeTeamService::timeOff(std::nullopt));
    EXPECT_EQ(failure(t), VellicorError("time_off", 401));
    EXPECT_EQ(service.requests().size(), 1u);
    service.enqueue(FakeTeamService::timeOff(now + 500, 400));
    EXPECT_EQ(failure(t), VellicorError("time_off", 400));
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(t.offset(), 0);
    // A service time whose offset leaves the 64-bit range cannot be followed.
    now = -1'000;
    service.enqueue(FakeTeamService::timeOff(INT64_MAX));
    EXPECT_EQ(failure(t), VellicorError("time_off", 401));
    EXPECT_EQ(t.offset(), 0);
}

TEST_F(TeamTransportTest, ServiceFailuresMapToTheirCodes) {
    auto t = transport();
    struct Case {
        FakeTeamService::Canned reply;
        VellicorError expected;
    };
    // The cases cover each mapping. A non-JSON or non-string error gives internal with the status,
    // and a string error gives its own code. A 409 with a non-null, non-numeric now gives
    // internal, while a null now still yields taken. A redirect is not followed and gives internal
    // 302, and an unreadable 200 or an empty 204 gives bad_response.
    const std::vector<Case> cases = {
        {FakeTeamService::raw(500, "<html>oops</html>"), VellicorError("internal", 500)},
        {FakeTeamService::error(403, "not_member"), VellicorError("not_member", 403)},
        {FakeTeamService::json(404, {{"error", 7}}), VellicorError("internal", 404)},
        {FakeTeamService::json(409, {{"error", "taken"}, {"now", "soon"}}), VellicorError("internal", 409)},
        {FakeTeamService::json(409, {{"error", "taken"}, {"now", nullptr}}), VellicorError("taken", 409)},
        {FakeTeamService::redirect("https://elsewhere.example/"), VellicorError("internal", 302)},
        {FakeTeamService::raw(200, "not json", "text/plain"), VellicorError("bad_response", 200)},
        {FakeTeamService::raw(204, "", ""), VellicorError("bad_response", 204)},
    };
    for (const auto& c : cases) {
        service.enqueue(c.reply);
        EXPECT_EQ(failure(t), c.expected) << c.expected.code() << " " << c.expected.status();
    }
    // One request per case, so none of these answers is retried.
    EXPECT_EQ(service.requests().size(), cases.size());
    expectAllVerified();
}

TEST_F(TeamTransportTest, AnswersAreReadAsTheCallerAsks) {
    auto t = transport();
    // Empty takes any JSON object or array, with or without fields.
    for (const char* body : {"{}", "[]", "{\"x\":1}"}) {
        service.enqueue(FakeTeamService::raw(200, body, "application/json"));
        EXPECT_NO_THROW(readAnswer<TeamClient::Empty>(post(t, "team/role"))) << body;
    }
    service.enqueue(FakeTeamService::json(200, {{"team", "T"}, {"entry", "E"}}));
    const auto answer = post(t, "team/join");
    // An answer carrying only team and entry does not read as TeamJoined; the error keeps the
    // answer's 200.
    EXPECT_THROW(readAnswer<TeamJoined>(answer), VellicorError);
    try {
        readAnswer<TeamJoined>(answer);
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("bad_response", 200));
    }
}

TEST_F(TeamTransportTest, NoAnswerIsNetwork) {
    // A session that never answers gives network with no status.
    TeamTransport offline(service.base(), "quillon", std::make_shared<teamtest::OfflineSession>(), clock);
    EXPECT_EQ(failure(offline), VellicorError("network"));
}

TEST_F(TeamTransportTest, ATextThatIsNotUtf8FailsTheWriterBeforeAnythingIsSent) {
    auto t = transport();
    // The JSON writer throws on invalid UTF-8 before any request is made.
    EXPECT_THROW(post(t, "team/role", {{"member", std::string("\xFF")}}), nlohmann::json::exception);
    EXPECT_TRUE(service.requests().empty());
}

class TeamHeaderTest : public ::testing::Test {
protected:
    runtime::BlockingPool pool{2};  // store access; outlives the client
    std::shared_ptr<teamtest::FailingStore> store = std::make_shared<teamtest::FailingStore>();
    std::int64_t now = 1'700'000'000'000;
    // The session is offline, so header is built and signed locally; the clock reads now.
    std::shared_ptr<TeamClient> client =
        TeamClient::create("https://api.example.com/v1", "quillon", store, std::make_shared<teamtest::OfflineSession>(),
                           &pool, [this] { return now; });
    PrivateKey key = PrivateKey::generateCompact();
    const std::string team = "AAECAwQFBgcICQoLDA0ODw";

    // Gives the client a key and membership (entry E1) for team, which header needs before it
    // signs.
    void join() { client->keys().adopt(key, team, "E1", "hash"); }

    // The header checked as the service would, for the given path line.
    bool verifies(const std::string& header, const std::string& method, const std::string& pathLine,
                  const std::string& body) {
        SignedHeaderCheck::Parts parts;
        std::string problem;
        const bool ok = SignedHeaderCheck::check("quillon", method, pathLine, body, "https://api.example.com", header,
                                                 parts, problem);
        EXPECT_EQ(parts.key, Keyholes::publicKeyText(key.publicKey()));
        // useServerTime(now + 25) sets the offset, so every header below is signed 25 ms after the
        // local clock.
        EXPECT_EQ(parts.time, now + 25);
        // The comma expression reports the checker's problem and then returns false.
        return ok ? true : (ADD_FAILURE() << problem, false);
    }
};

TEST_F(TeamHeaderTest, SignsForThisOriginWithTheTeamKey) {
    EXPECT_EQ(client->header(team, "GET", "https://api.example.com/files", ""), std::nullopt);  // no key yet
    join();
    client->useServerTime(now + 25);
    // The method is upper-cased, the host compared without case and the default port 443 treated
    // as the same origin. The path line keeps its percent-encoding and query as given.
    auto h = client->header(team, "put", "https://API.example.com:443/files/a%20b?x=1&y", "body");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verifies(*h, "PUT", "/files/a%20b?x=1&y", "body"));
    // An empty path is signed as "/", and a bare trailing "?" is kept.
    h = client->header(team, "GET", "https://api.example.com", "");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verifies(*h, "GET", "/", ""));
    h = client->header(team, "GET", "https://api.example.com/a?", "");
    ASSERT_TRUE(h);
    EXPECT_TRUE(verifies(*h, "GET", "/a?", ""));
}

TEST_F(TeamHeaderTest, RefusesOtherOriginsAndTeamsWithoutAKey) {
    join();
    for (const char* url :
         {"http://api.example.com/x", "https://api.example.com:8443/x", "https://other.example.com/x", "not a url"}) {
        EXPECT_EQ(client->header(team, "GET", url, ""), std::nullopt) << url;
    }
    // A team with no adopted key gets no header.
    EXPECT_EQ(client->header("BBECAwQFBgcICQoLDA0ODw", "GET", "https://api.example.com/x", ""), std::nullopt);
    // A failing store read for the team's reference makes header return nullopt rather than throw.
    store->failOn("read teamref:" + team);
    EXPECT_EQ(client->header(team, "GET", "https://api.example.com/x", ""), std::nullopt);
}

}  // namespace
}  // namespace vellicor
