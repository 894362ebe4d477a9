/*
 * Tests Google sign-in from the outside in three layers. First come the static text helpers that
 * build the redirect, the code challenge, the authorisation address and the token-exchange form,
 * and that pull the code out of a callback. Next is the asynchronous exchange against a fake token
 * endpoint. Last is one run of the whole flow. Failures are compared as VellicorError values
 * caught by failureOf. The exchange tests run their coroutines on a local asio context through
 * testsupport::await. The end-to-end test also runs a scheme-callback server on a separate network
 * thread, so a fake browser can send the callback through that server's socket path to the waiting
 * session.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/xdg/SchemeCallbackClient.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/IoThread.h"
#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/signin/FakeBrowser.h"
#include "support/signin/FakeEndpoints.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/GoogleSignIn.h"
#include "vellicor/signin/WebAuthCallbacks.h"

using namespace std::chrono_literals;
using quillon::platform::SchemeCallbackClient;
using quillon::platform::SchemeCallbackServer;
using signin_support::CannedResponse;
using signin_support::FakeBrowser;
using signin_support::FakeTokenEndpoint;
using signin_support::queryOf;
using vellicor::GoogleSignIn;
using vellicor::VellicorError;

namespace {

// kGoogleScheme is kClientId's dot-separated labels in reverse order, which is what redirect()
// must produce for this id.
constexpr const char* kClientId = "123-abc.apps.googleusercontent.com";
constexpr const char* kGoogleScheme = "com.googleusercontent.apps.123-abc";

// Runs f and returns the VellicorError it throws. If f returns normally, the test is marked failed
// and an error named "none" is returned, so the caller's comparison fails too. Exceptions of other
// types are not caught and reach gtest.
template <class F>
VellicorError failureOf(F f) {
    try {
        f();
    } catch (const VellicorError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    return VellicorError("none");
}

// Labels are split on dots, empty ones are dropped, and the rest are reversed and joined before
// ":/oauth2redirect" is added. For example, "a..b." yields the labels a and b, giving
// "b.a:/oauth2redirect".
TEST(GoogleSignInText, RedirectIsTheReversedClientIdWithoutEmptyLabels) {
    EXPECT_EQ(GoogleSignIn::redirect("a.b.c.d"), "d.c.b.a:/oauth2redirect");
    EXPECT_EQ(GoogleSignIn::redirect(kClientId), std::string(kGoogleScheme) + ":/oauth2redirect");
    EXPECT_EQ(GoogleSignIn::redirect("a..b."), "b.a:/oauth2redirect");
    EXPECT_EQ(GoogleSignIn::redirect(".a"), "a:/oauth2redirect");
}

// The expected challenge is 43 characters long, which is the length the end-to-end test also
// requires of a verifier.
TEST(GoogleSignInText, ChallengeIsTheS256OfTheVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(GoogleSignIn::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The value is percent-decoded (%2F becomes /), only the first state and the first code are used,
// and that first state must equal the expected one exactly. A later non-matching state is ignored,
// but a wrong first state fails even when a matching one follows.
TEST(GoogleSignInText, CodeNeedsTheFirstStateToMatchAndACode) {
    EXPECT_EQ(GoogleSignIn::code("x:/oauth2redirect?code=4%2F0A-b&state=S", "S"), "4/0A-b");
    EXPECT_EQ(GoogleSignIn::code("x:/oauth2redirect?state=S&code=c1&code=c2&state=T", "S"), "c1");
    EXPECT_EQ(GoogleSignIn::code("x:/r?state=a+b&code=c", "a+b"), "c") << "a plus sign is not a space here";
    for (const char* callback : {"x:/oauth2redirect?state=S", "x:/oauth2redirect?state=S&code", "x:/r?state=T&code=c",
                                 "x:/r?state=&code=c", "x:/r?state&code=c", "x:/r?code=c", "x:/r",
                                 "x:/r?error=access_denied&state=S", "x:/r?state=T&state=S&code=c", "::bad"}) {
        // Every case ends in signin_failed: no code, a code key with no value, a wrong, empty or
        // valueless state, no state, no query at all, an error reply, and text that does not parse
        // as an address.
        EXPECT_EQ(failureOf([&] { GoogleSignIn::code(callback, "S"); }), VellicorError("signin_failed")) << callback;
    }
}

// Values are encoded strictly: a space becomes %20 rather than +, and / + and : are escaped, while
// -._~ pass through. redirect_uri is derived from the client id exactly as redirect() does.
TEST(GoogleSignInText, ExchangeBodyHasFivePairsInOrderWithStrictEncoding) {
    EXPECT_EQ(GoogleSignIn::exchangeBody("4/0A b+c", kClientId, "v-._~"),
              "grant_type=authorization_code&code=4%2F0A%20b%2Bc&client_id=123-abc.apps.googleusercontent.com"
              "&redirect_uri=com.googleusercontent.apps.123-abc%3A%2Foauth2redirect&code_verifier=v-._~");
}

// Here redirect_uri is inserted unencoded, while the nonce is encoded (space to %20, & to %26).
TEST(GoogleSignInText, AuthorisationAddressCarriesTheEightItemsInOrder) {
    EXPECT_EQ(GoogleSignIn::authorizationAddress("https://accounts.google.com/o/oauth2/v2/auth", kClientId, "CH",
                                                 "n o&n", "ST"),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
              "&redirect_uri=com.googleusercontent.apps.123-abc:/oauth2redirect&response_type=code&scope=openid"
              "&code_challenge=CH&code_challenge_method=S256&nonce=n%20o%26n&state=ST");
    // A base that cannot be parsed as an address is refused with bad_request, a different error
    // from the signin_failed the other helpers throw.
    EXPECT_EQ(failureOf([] { GoogleSignIn::authorizationAddress("not an address", kClientId, "c", "n", "s"); }),
              VellicorError("bad_request"));
}

// Each test gets a fresh context, HTTP session and token endpoint. exchange() drives the coroutine
// to completion on ctx and rethrows any failure.
class GoogleExchangeTest : public ::testing::Test {
protected:
    std::string exchange() {
        return testsupport::await(ctx, GoogleSignIn::exchange("code-1", kClientId, "verifier-1", http, token.url()));
    }
    asio::io_context ctx;
    std::shared_ptr<vellicor::HttpSession> http = testsupport::pooledHttp();
    FakeTokenEndpoint token;
};

TEST_F(GoogleExchangeTest, PostsTheFormAndReturnsTheIdToken) {
    // Other fields in the reply are ignored, and only the id_token text is returned.
    token.answer(CannedResponse{200, R"({"access_token":"a","id_token":"g.id.tok","expires_in":3599})"});
    EXPECT_EQ(exchange(), "g.id.tok");
    const auto requests = token.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    // The posted body must be byte-for-byte what exchangeBody builds for the same inputs, which
    // ties this test to the text test above.
    EXPECT_EQ(requests[0].body, GoogleSignIn::exchangeBody("code-1", kClientId, "verifier-1"));
}

TEST_F(GoogleExchangeTest, AnythingButA200WithATextIdTokenFails) {
    // The cases are a non-200 status even with an id_token present, a missing or non-text
    // id_token, a JSON array, and non-JSON text. Each ends in signin_failed, and so does a 302
    // that carries a Location header.
    const std::vector<CannedResponse> answers = {
        {400, R"({"error":"invalid_grant"})"},
        {200, R"({"access_token":"a"})"},
        {200, R"({"id_token":5})"},
        {200, R"(["id_token"])"},
        {200, "not json"},
        {201, R"({"id_token":"t"})"},
        {302, R"({"id_token":"t"})", "application/json", {{"Location", "/elsewhere"}}},
    };
    for (const auto& answer : answers) {
        token.answer(answer);
        EXPECT_EQ(failureOf([&] { exchange(); }), VellicorError("signin_failed")) << answer.body;
    }
}

TEST_F(GoogleExchangeTest, AnUnreachableEndpointFails) {
    // The fake server is created and destroyed inside the lambda, so its address names a port
    // whose server is already gone.
    auto closedPort = [] {
        signin_support::FakeHttpServer gone;
        return gone.url("/token");
    }();
    EXPECT_EQ(
        failureOf([&] { testsupport::await(ctx, GoogleSignIn::exchange("c", kClientId, "v", http, closedPort)); }),
        VellicorError("signin_failed"));
}

// The whole Google sign-in: the fake browser reads the authorisation address, plays Google's
// consent, and the callback comes back through the scheme handler's socket to the waiting session;
// the code is then exchanged at the fake token endpoint.
TEST(GoogleSignInEndToEnd, CompletesThroughTheSchemeHandlerAndTheTokenEndpoint) {
    char dirTemplate[] = "/tmp/quillon-signin-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. The test
    // never creates the quillon subdirectory of the socket path itself.
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string socketPath = dir + "/quillon/web-auth.sock";

    // The network thread outlives the test's context, whose pending work may still hold servers.
    runtime::IoThread io;
    asio::io_context ctx;
    auto callbacks = vellicor::WebAuthCallbacks::make();
    // Each URL the server receives goes to the same callbacks object the session waits on through
    // web.callbacks. This shared object is what carries the browser's callback back into
    // GoogleSignIn.
    auto server = SchemeCallbackServer::listen(io.executor(), socketPath,
                                               [callbacks](std::string url) { return callbacks->deliver(url); });

    FakeTokenEndpoint token;
    token.answer(CannedResponse{200, R"({"id_token":"google.id.token","token_type":"Bearer"})"});

    std::map<std::string, std::string> authorization;
    // Atomic because it is written inside the browser's callback and read only after join().
    std::atomic<int> delivery{-1};
    // The fake browser parses the opened address, echoes its redirect_uri and state with a fixed
    // code, and hands that callback to the scheme handler's socket.
    auto browser = std::make_shared<FakeBrowser>([&](std::string url) {
        authorization = queryOf(url);
        const auto callback =
            authorization.at("redirect_uri") + "?state=" + authorization.at("state") + "&code=4/0Abc-code";
        delivery = static_cast<int>(SchemeCallbackClient::deliver(socketPath, callback));
    });

    vellicor::WebAuthSession::Environment web;
    web.main = ctx.get_executor();
    web.browser = browser;
    web.callbacks = callbacks;
    vellicor::ProviderEndpoints endpoints;
    endpoints.googleToken = token.url();
    // await returns only after idToken has opened the browser, received the callback through the
    // shared callbacks object and exchanged the code at the fake endpoint.
    const auto idToken = testsupport::await(
        ctx, GoogleSignIn::idToken(kClientId, "the-nonce", web, testsupport::pooledHttp(), endpoints));
    // join waits for the browser, so authorization and delivery are fully written before the
    // checks below read them.
    browser->join();

    EXPECT_EQ(idToken, "google.id.token");
    EXPECT_EQ(delivery.load(), static_cast<int>(SchemeCallbackClient::Delivery::Taken));
    ASSERT_EQ(browser->opened().size(), 1u);
    EXPECT_EQ(browser->opened()[0].rfind("https://accounts.google.com/o/oauth2/v2/auth?client_id=", 0), 0u);
    EXPECT_EQ(authorization.at("client_id"), kClientId);
    EXPECT_EQ(authorization.at("redirect_uri"), std::string(kGoogleScheme) + ":/oauth2redirect");
    EXPECT_EQ(authorization.at("response_type"), "code");
    EXPECT_EQ(authorization.at("scope"), "openid");
    EXPECT_EQ(authorization.at("code_challenge_method"), "S256");
    EXPECT_EQ(authorization.at("nonce"), "the-nonce");
    // The state is generated anew for each run, so only its length is checked.
    EXPECT_EQ(authorization.at("state").size(), 22u);

    const auto requests = token.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].body;
    // The verifier differs on every run, so the body is compared up to code_verifier= and the rest
    // is taken as the verifier. Its challenge must equal the one sent in the address, which shows
    // both came from one secret.
    const std::string prefix =
        "grant_type=authorization_code&code=4%2F0Abc-code&client_id=123-abc.apps.googleusercontent.com"
        "&redirect_uri=com.googleusercontent.apps.123-abc%3A%2Foauth2redirect&code_verifier=";
    ASSERT_EQ(body.rfind(prefix, 0), 0u) << body;
    const auto verifier = body.substr(prefix.size());
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(GoogleSignIn::challenge(verifier), authorization.at("code_challenge"));
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");

    // The server is closed before its socket's directory is deleted.
    server->close();
    std::filesystem::remove_all(dir);
}

}  // namespace
