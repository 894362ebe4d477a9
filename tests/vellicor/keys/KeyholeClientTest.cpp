/*
 * Tests KeyholeClient, which signs requests for one API origin with the device key from DeviceKeys
 * and posts JSON through an HttpSession. A table checks homeAudience's normalised origin. split
 * parses the "v1 k= t= n= s=" header, and requestText rebuilds the ten-line text the signature
 * must cover, which Keyholes::verify checks. ScriptedSession answers from a queue of functions and
 * records each request, so tests can see what was sent and how transport failures, cancellation,
 * server statuses and time corrections become VellicorError values. The clock is a lambda over
 * now, so tests move time by hand.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <sstream>

#include "RecordingStore.h"
#include "crypto/Sha256.h"
#include "runtime/Cancelled.h"
#include "support/common/Await.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

using namespace vellicor;
using keystest::RecordingStore;
using testsupport::await;

namespace {

struct AudienceCase {
    const char* url;
    // A nullopt audience means the URL must be refused.
    std::optional<std::string> audience;
};

void PrintTo(const AudienceCase& c, std::ostream* os) { *os << c.url; }

class HomeAudience : public ::testing::TestWithParam<AudienceCase> {};

TEST_P(HomeAudience, IsTheNormalisedOrigin) { EXPECT_EQ(homeAudience(GetParam().url), GetParam().audience); }

// Scheme and host are lower-cased, and path, query and fragment are dropped. The port stays only
// when it is not the scheme's default, so :443 vanishes for https but :80 stays, and the reverse
// holds for http. ws, file, a missing host and a missing scheme all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Table, HomeAudience,
    ::testing::Values(AudienceCase{"HTTPS://Example.COM/v1", "https://example.com"},
                      AudienceCase{"https://example.com:443/x", "https://example.com"},
                      AudienceCase{"http://example.com:80", "http://example.com"},
                      AudienceCase{"https://example.com:80/", "https://example.com:80"},
                      AudienceCase{"http://example.com:443/", "http://example.com:443"},
                      AudienceCase{"https://[2001:DB8::1]:8443/a?b#c", "https://[2001:db8::1]:8443"},
                      AudienceCase{"http://127.0.0.1:8080/v1/keys?x=1#frag", "http://127.0.0.1:8080"},
                      AudienceCase{"ws://example.com/", std::nullopt}, AudienceCase{"file:///etc/hosts", std::nullopt},
                      AudienceCase{"https:///path", std::nullopt}, AudienceCase{"example.com/v1", std::nullopt},
                      AudienceCase{"not a url", std::nullopt}));

// Answers scripted responses and records requests; throws what it is told to.
class ScriptedSession final : public HttpSession {
public:
    std::vector<HttpRequest> sent;
    std::deque<std::function<HttpResponse()>> answers;

    runtime::Awaitable<HttpResponse> send(HttpRequest request) override {
        // The request is recorded before the queue is checked, so a send that fails still counts
        // in sent.
        sent.push_back(request);
        if (answers.empty()) throw HttpTransportError("no script");
        auto answer = std::move(answers.front());
        answers.pop_front();
        // The answers are functions so that each one can throw from inside send, as a transport
        // would.
        co_return answer();
    }
};

HttpResponse answer(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

struct HeaderParts {
    std::string k, t, n, s;
};

HeaderParts split(const std::string& header) {
    HeaderParts p;
    std::istringstream in(header);
    std::string v1, k, t, n, s;
    in >> v1 >> k >> t >> n >> s;
    EXPECT_EQ(v1, "v1");
    // substr(2) drops the two-character label, such as "k="; the rebuilt string below then checks
    // the labels, their order and the single spaces.
    p.k = k.substr(2);
    p.t = t.substr(2);
    p.n = n.substr(2);
    p.s = s.substr(2);
    EXPECT_EQ(header, "v1 k=" + p.k + " t=" + p.t + " n=" + p.n + " s=" + p.s);
    return p;
}

std::string requestText(const std::string& appId, const HeaderParts& h, const std::string& method,
                        const std::string& target, std::string_view body, const std::string& audience) {
    // The body enters as the b64u text of its SHA-256 digest, which is 32 bytes and so 43
    // characters.
    const auto hash = Binding::b64u(crypto::Sha256::digest(body));
    // The lines are joined by "\n", with none after the nonce.
    return "vck1\nreq\n" + appId + "\n" + h.k + "\n" + method + "\n" + target + "\n" + hash + "\n" + audience + "\n" +
           h.t + "\n" + h.n;
}

class KeyholeClientTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<DeviceKeys> keys = std::make_shared<DeviceKeys>(store);
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
    std::int64_t now = 1'700'000'000'000;
    // client is declared after store, keys, session and now, which it uses. Its clock lambda reads
    // now on every call, so a test can move time.
    KeyholeClient client{"https://api.example.com/v1", "quillon", keys, session, [this] { return now; }};
    asio::io_context ctx;

    std::string makeKey() { return await(ctx, keys->use("apple", "alice", {})); }

    // Returns the error that post throws, or "no error" if the post succeeds.
    VellicorError postError(std::string path = "keys/me") {
        try {
            await(ctx, client.post(path, "{}"));
        } catch (const VellicorError& e) {
            return e;
        }
        return VellicorError("no error");
    }
};

TEST_F(KeyholeClientTest, ConstructionRefusesBadAppIdsAndOriginsWithoutAudience) {
    auto make = [&](std::string origin, std::string appId) {
        try {
            KeyholeClient c(origin, appId, keys, session);
        } catch (const VellicorError& e) {
            return e;
        }
        return VellicorError("built");
    };
    // An app id of 129 characters is refused and one of 128 accepted, so 128 is the longest
    // allowed.
    EXPECT_EQ(make("https://a.example/v1", std::string(129, 'a')), VellicorError("bad_request"));
    // An ftp origin has no audience, so the client cannot be built.
    EXPECT_EQ(make("ftp://a.example/v1", "quillon"), VellicorError("bad_request"));
    EXPECT_EQ(make("https://a.example/v1", std::string(128, 'a')), VellicorError("built"));
    EXPECT_EQ(client.audience(), "https://api.example.com");
}

struct TargetCase {
    const char* url;
    const char* target;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.url; }

class SignedTarget : public KeyholeClientTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SignedTarget, LineSixIsThePathAsWrittenWithItsQuery) {
    const auto pub = makeKey();
    // The method is passed in lower case but signed as "GET".
    const auto header = client.header("get", GetParam().url, "");
    ASSERT_TRUE(header);
    const auto h = split(*header);
    EXPECT_EQ(h.k, pub);
    EXPECT_TRUE(
        Keyholes::verify(h.k, requestText("quillon", h, "GET", GetParam().target, "", "https://api.example.com"), h.s));
}

// The target keeps the path and query exactly as written, even a bare "?" and percent escapes. It
// drops the fragment and is "/" for a bare origin. An upper-case host with :443 still matches the
// client's origin.
INSTANTIATE_TEST_SUITE_P(Table, SignedTarget,
                         ::testing::Values(TargetCase{"https://api.example.com", "/"},
                                           TargetCase{"https://api.example.com/v1/signal", "/v1/signal"},
                                           TargetCase{"https://api.example.com/v1/signal?", "/v1/signal?"},
                                           TargetCase{"https://api.example.com/a%20b/c?x=%2F&y", "/a%20b/c?x=%2F&y"},
                                           TargetCase{"https://api.example.com/p#frag", "/p"},
                                           TargetCase{"https://API.example.com:443/p", "/p"}));

TEST_F(KeyholeClientTest, HeaderHasTheV1FormTheTimeAndAFreshNonce) {
    const auto pub = makeKey();
    const auto a = split(*client.header("POST", "https://api.example.com/v1/keys/me", "{}"));
    const auto b = split(*client.header("POST", "https://api.example.com/v1/keys/me", "{}"));
    // By the (n*4+2)/3 rule, 87 characters encode a 65-byte public point, 22 a 16-byte nonce and
    // 86 a 64-byte signature.
    EXPECT_EQ(a.k.size(), 87u);
    EXPECT_EQ(a.t, std::to_string(now));
    EXPECT_EQ(a.n.size(), 22u);
    EXPECT_EQ(a.s.size(), 86u);
    EXPECT_NE(a.n, b.n);
    EXPECT_TRUE(Keyholes::verify(pub, requestText("quillon", a, "POST", "/v1/keys/me", "{}", client.audience()), a.s));
    // The body is covered: the same header does not fit another body.
    EXPECT_FALSE(
        Keyholes::verify(pub, requestText("quillon", a, "POST", "/v1/keys/me", "{ }", client.audience()), a.s));
}

TEST_F(KeyholeClientTest, HeaderIsNoneOffOriginWithoutKeyOrOnAStoreFailure) {
    EXPECT_EQ(client.header("GET", "https://api.example.com/v1", ""), std::nullopt);  // no key yet
    makeKey();
    // 443 is the default port for https, so this is the same origin.
    EXPECT_TRUE(client.header("GET", "https://api.example.com:443/v1", ""));
    // Another host, scheme or explicit port, or the wss scheme, makes another origin, so no header
    // is given.
    for (const char* other : {"https://other.example.com/v1", "http://api.example.com/v1",
                              "https://api.example.com:8443/v1", "wss://api.example.com/v1"}) {
        EXPECT_EQ(client.header("GET", other, ""), std::nullopt) << other;
    }
    // Unlike post, header reports a store failure as nullopt rather than throwing.
    store->failOn("read keyhole");
    EXPECT_EQ(client.header("GET", "https://api.example.com/v1", ""), std::nullopt);
}

TEST_F(KeyholeClientTest, ServerTimeShiftsLaterHeadersAndAbsurdTimesAreIgnored) {
    makeKey();
    // The client keeps the difference between server and local time, 5000 here, and adds it to
    // every later header.
    client.useServerTime(now + 5000);
    EXPECT_EQ(split(*client.header("GET", "https://api.example.com/", "")).t, std::to_string(now + 5000));
    now += 1000;  // the local clock moves on; the offset stays
    EXPECT_EQ(split(*client.header("GET", "https://api.example.com/", "")).t, std::to_string(now + 5000));
    client.useServerTime(std::numeric_limits<std::int64_t>::min());  // would not fit: ignored
    EXPECT_EQ(split(*client.header("GET", "https://api.example.com/", "")).t, std::to_string(now + 5000));
    now = std::numeric_limits<std::int64_t>::max() - 10;  // clock + offset would overflow: no header
    EXPECT_EQ(client.header("GET", "https://api.example.com/", ""), std::nullopt);
}

TEST_F(KeyholeClientTest, PostWithoutKeyFailsBeforeSending) {
    EXPECT_EQ(postError(), VellicorError("key_missing"));
    EXPECT_TRUE(session->sent.empty());
}

// A store that fails to read is not a missing key: the key may well be there, and the user
// must be told the store is unavailable rather than that this device has no key.
TEST_F(KeyholeClientTest, AStoreFailureWhileLoadingTheKeyIsReportedAsItIs) {
    makeKey();
    // "read keyhole" fails the read of the name, and "read keyhole:*" fails the read of the key
    // item. Failures are cleared each round, so only one read fails at a time.
    for (const char* failing : {"read keyhole", "read keyhole:*"}) {
        SCOPED_TRACE(failing);
        store->clearFailures();
        store->failOn(failing);
        EXPECT_EQ(postError(), VellicorError("keychain", -25308));
        EXPECT_TRUE(session->sent.empty());
    }
}

TEST_F(KeyholeClientTest, PostSendsJsonToThePathUnderTheBaseWithSixtySeconds) {
    makeKey();
    session->answers.push_back([] { return answer(200, "{}"); });
    await(ctx, client.post("keys/leave", "{}"));
    ASSERT_EQ(session->sent.size(), 1u);
    const auto& r = session->sent[0];
    EXPECT_EQ(r.method, "POST");
    // The path is joined to the base URL with "/".
    EXPECT_EQ(r.url, "https://api.example.com/v1/keys/leave");
    EXPECT_EQ(r.body, std::optional<std::string>("{}"));
    EXPECT_EQ(r.timeout, std::chrono::seconds(60));
    EXPECT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(r.headers[1].first, "Vellicor-Key");
}

TEST_F(KeyholeClientTest, NoAnswerAndCancellationAreNetworkAndStatusZeroIsBadResponse) {
    makeKey();
    session->answers.push_back([]() -> HttpResponse { throw HttpTransportError("reset"); });
    EXPECT_EQ(postError(), VellicorError("network"));
    // Cancellation is reported as a network error too.
    session->answers.push_back([]() -> HttpResponse { throw runtime::Cancelled(); });
    EXPECT_EQ(postError(), VellicorError("network"));
    session->answers.push_back([] { return answer(0, ""); });
    EXPECT_EQ(postError(), VellicorError("bad_response"));
}

TEST_F(KeyholeClientTest, ATimeCorrectionThatWouldOverflowIsNotRetried) {
    makeKey();
    // With now just over half the largest value, the offset min minus now cannot fit in 64 bits,
    // so the server's time is not applied.
    now = std::numeric_limits<std::int64_t>::max() / 2 + 10;
    session->answers.push_back([] {
        return answer(401,
                      R"({"error":"time_off","now":)" + std::to_string(std::numeric_limits<std::int64_t>::min()) + "}");
    });
    EXPECT_EQ(postError(), VellicorError("time_off", 401));
    // Only the one request went out, and the server's time_off error is returned with its 401
    // status.
    EXPECT_EQ(session->sent.size(), 1u);
}

}  // namespace
