/*
 * Checks how a device's form issues pairing requests: the QR and code text it hands out, the hello
 * that the parent side reads from the listening socket, and what is left when a request is
 * refused, replaced by another account, ended by sign-out or abandoned by its caller. Each test
 * builds a device through the fixture and makes requests on the test context. Small coroutines on
 * the fixture's I/O executor act as the parent device or as the form's hooks. Gated identity and
 * leave hooks let a test stop the sign-in partway, then sign out, cancel the caller or resume.
 * Afterwards the test checks the book, the kept sign-in, the device key, the log and the listening
 * ports.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/signin/FakeBrowser.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor::formtest {
namespace {

// Passed to every parse below, so that no address the QR carries is refused by the allow check and
// the tests see the payload as issued.
const LocalQR::Allow kIssueAllowAll = [](const std::string&) { return true; };

// The parent device's first steps on a shown QR: connect, open, read the hello.
Awaitable<LocalHello> issuedHello(runtime::Executor io, LocalQR qr) {
    auto channel = co_await LocalChannel::connect(io, qr.addresses.front(), qr.port, 2s);
    // The open is sealed with the QR's key and id under the open label and the hello is opened
    // under the hello label, so a QR whose key or id does not match the server fails at openBody
    // instead of yielding a hello.
    const Bytes open = LocalSeal::seal(LocalOpen{}.encode(), qr.key, qr.id, LocalSeal::kOpen);
    co_await channel->send(open);
    const Bytes body = co_await channel->readFrame();
    // The parent side closes its end once the one frame is read; the tests only need the hello.
    channel->cancel();
    auto hello = LocalHello::decode(LocalSeal::openBody(body, qr.key, qr.id, LocalSeal::kHello));
    // An empty decode becomes an exception, so run() fails the test instead of returning an empty
    // hello.
    if (!hello) throw std::runtime_error("no hello");
    co_return *hello;
}

// "" when a connection to the port opens, else the failure's code.
Awaitable<std::string> issuedConnectCode(runtime::Executor io, std::uint16_t port) {
    // The code lets tests tell a closed listener, which shows up here as "unreachable_same_wifi",
    // apart from a listener that still accepts.
    try {
        auto channel = co_await LocalChannel::connect(io, "127.0.0.1", port, 2s);
        channel->cancel();
    } catch (const VellicorError& e) {
        co_return e.code();
    }
    co_return "";
}

// Takes the server by shared pointer, like the wrappers below, so that the object outlives the
// calling statement while the coroutine still runs.
Awaitable<LocalDelivery> issuedDelivery(std::shared_ptr<LocalServer> server) {
    co_return co_await server->firstDelivery();
}

Awaitable<void> keepSignInOf(std::shared_ptr<LocalRequest> request) { co_await request->keepSignIn(); }
Awaitable<void> signOutOf(std::shared_ptr<LocalForm> form) { co_await form->signOutLocal(); }

class FormIssuingTest : public FormFixture {
protected:
    // Makes the request to completion on the test context; "apple" without handing over unless the
    // test asks otherwise.
    std::shared_ptr<LocalRequest> make(FormDevice& d, std::string provider = "apple", bool handOver = false) {
        return run(makeRequestOf(d.form, std::move(provider), handOver));
    }
};

TEST_F(FormIssuingTest, QrTextLeadsToTheServerAndItsHelloMatchesTheHash) {
    auto& d = device();
    const auto request = make(d);
    // The QR text is the join base, then the app id, then the "vcq4:" payload.
    ASSERT_EQ(request->qr().rfind(std::string(LocalQR::kJoinBase) + kFormAppId + "#vcq4:", 0), 0u);
    const auto qr = LocalQR::parse(request->qr(), kIssueAllowAll);
    EXPECT_EQ(qr.id, request->id());
    EXPECT_EQ(qr.key, request->key());
    EXPECT_EQ(qr.addresses, std::vector<std::string>{"127.0.0.1"});

    const auto hello = run(issuedHello(io.executor(), qr));
    // The QR's hash covers the hello's token, key and role, so a parent can check that the server
    // it reached is the one the QR names.
    EXPECT_EQ(Keyholes::helloHash(*hello.t, hello.k, hello.r), qr.hash);
    EXPECT_EQ(hello.k, d.keys->publicKey());
    EXPECT_EQ(hello.r, "child");
    // With keyholes the code waits for the device key's admission, so a fresh request has none
    // yet.
    EXPECT_FALSE(request->code()) << "a request with a device key gets its code later";
    EXPECT_EQ(d.form->book().state(request->id()), RequestBook::State::open);
    // The identity hook was asked exactly once, for the nonce derived from the request id.
    EXPECT_EQ(d.identity->nonces, std::vector<std::string>{localNonce("vcl2", request->id())});

    // Closing removes the book entry and stops the listener, so a later connect to the same port
    // fails.
    request->close();
    EXPECT_EQ(d.form->book().state(request->id()), RequestBook::State::none);
    EXPECT_EQ(run(issuedConnectCode(io.executor(), qr.port)), "unreachable_same_wifi");
}

// Without keyholes there is no device key and no role to wait for, so the code is built at once
// from the same token the hello carries, plus the rules' app id as the wanting app.
TEST_F(FormIssuingTest, WithoutRegistryHooksTheHelloCarriesTheTokenAloneAndTheCodeIsMadeAtOnce) {
    auto& d = device({.keyholes = false, .rulesAppId = "dev.brenvik.quillon"});
    const auto request = make(d);
    const auto qr = LocalQR::parse(request->qr(), kIssueAllowAll);
    const auto hello = run(issuedHello(io.executor(), qr));
    EXPECT_FALSE(hello.k);
    EXPECT_FALSE(hello.r);
    // The hash is taken with key and role absent, matching what the hello omits.
    EXPECT_EQ(qr.hash, Keyholes::helloHash(*hello.t, std::nullopt, std::nullopt));

    ASSERT_TRUE(request->code());
    ASSERT_EQ(request->code()->rfind(std::string(LocalQR::kJoinBase) + "dev.brenvik.quillon#vcc1:", 0), 0u);
    const auto code = LocalCode::parse(*request->code(), kIssueAllowAll);
    EXPECT_EQ(code.qr.id, request->id());
    EXPECT_EQ(code.qr.key, request->key());
    EXPECT_EQ(code.qr.port, qr.port);
    EXPECT_EQ(code.token, *hello.t);
    EXPECT_FALSE(code.deviceKey);
    EXPECT_EQ(code.wantingAppId, "dev.brenvik.quillon");
    request->close();
}

// With neither keyholes nor a rules app id there is no join base to prefix, and no code is built.
TEST_F(FormIssuingTest, WithoutAnyAppIdTheQrIsTheBarePayloadAndThereIsNoCode) {
    auto& d = device({.keyholes = false});
    const auto request = make(d);
    EXPECT_EQ(request->qr().rfind("vcq4:", 0), 0u);
    EXPECT_FALSE(request->code());
    request->close();
}

TEST_F(FormIssuingTest, AtMostFourAddressesGoIntoTheQrAndTheRestIsLogged) {
    struct Row {
        std::size_t given;
        bool logged;
    };
    for (const Row row : {Row{6, true}, Row{4, false}}) {
        SCOPED_TRACE(row.given);
        auto& d = device();
        d.addresses.clear();
        for (std::size_t i = 1; i <= row.given; ++i) d.addresses.push_back("127.0.0." + std::to_string(i));
        const auto request = make(d);
        const auto qr = LocalQR::parse(request->qr(), kIssueAllowAll);
        EXPECT_EQ(qr.addresses, std::vector<std::string>(d.addresses.begin(), d.addresses.begin() + 4));
        const auto lines = d.logLines();
        const bool logged = std::count(lines.begin(), lines.end(),
                                       "vellicor local: 2 private addresses left out of the QR (at most 4)") == 1;
        EXPECT_EQ(logged, row.logged);
        request->close();
    }
}

// Handing over makes the hello and the book entry ask for the parent role, and the book keeps the
// provider the request was made with.
TEST_F(FormIssuingTest, HandingOverAsksForTheParentRole) {
    auto& d = device();
    const auto request = make(d, "google", true);
    const auto hello = run(issuedHello(io.executor(), LocalQR::parse(request->qr(), kIssueAllowAll)));
    EXPECT_EQ(hello.r, "parent");
    EXPECT_EQ(d.form->book().get(request->id())->r, KeyholeRole::parent);
    EXPECT_EQ(d.form->book().get(request->id())->provider, "google");
    request->close();
}

// RefusingStore throws on every write, so no device key can be kept; the request still goes ahead
// without one, and its code is given at once as in a request without keyholes.
TEST_F(FormIssuingTest, ADeviceKeyThatCannotBeMadeLeavesARequestWithoutOne) {
    auto& d = device({.keyStore = std::make_shared<RefusingStore>()});
    const auto request = make(d);
    const auto hello = run(issuedHello(io.executor(), LocalQR::parse(request->qr(), kIssueAllowAll)));
    EXPECT_FALSE(hello.k);
    EXPECT_TRUE(request->code());
    EXPECT_FALSE(d.form->book().get(request->id())->k);
    request->close();
}

// Every refusal of a request leaves nothing behind: no listener, no kept sign-in, no device key,
// no entry in the book.
TEST_F(FormIssuingTest, RefusedRequestsLeaveNothingBehind) {
    using signin_support::CannedResponse;
    // Each row names a refusal, an optional change to the fixture or device before the request,
    // the provider and wanting app id asked for, and the code the request must fail with.
    struct Row {
        const char* name;
        std::function<void(FormIssuingTest&, FormDevice&)> setUp;
        std::string provider;
        std::optional<std::string> wantingAppId;
        const char* code;
    };
    const std::vector<Row> rows = {
        {"provider in another case", {}, "Apple", {}, "bad_request"},
        {"empty provider", {}, "", {}, "bad_request"},
        {"wanting app id breaking the rule", {}, "apple", "not an id", "bad_request"},
        {"no private address", [](auto&, FormDevice& d) { d.addresses.clear(); }, "apple", {}, "unreachable_same_wifi"},
        {"token for another nonce", [](auto&, FormDevice& d) { d.identity->nonce = "another"; }, "apple", {},
         "other_request"},
        {"token for another audience", [](auto&, FormDevice& d) { d.identity->audience = "someone.else"; }, "google",
         {}, "request_invalid"},
        {"token from another issuer", [](auto&, FormDevice& d) { d.identity->issuer = "https://example.com"; },
         "apple", {}, "request_invalid"},
        {"expired token", [](auto&, FormDevice& d) { d.identity->validFor = -10; }, "apple", {}, "request_expired"},
        {"token signed by an unpublished key", [](auto&, FormDevice& d) { d.identity->minterKey = 1; }, "google", {},
         "request_invalid"},
        {"key set that does not parse",
         [](FormIssuingTest& t, auto&) { t.keySets.answerApple(CannedResponse(200, "{\"keys\": [")); }, "apple", {},
         "request_invalid"},
        {"key set endpoint failing",
         [](FormIssuingTest& t, auto&) { t.keySets.answerGoogle(CannedResponse(500, "")); }, "google", {}, "network"},
        {"sign-in cancelled by the user",
         [](auto&, FormDevice& d) { d.identity->failure = "signin_cancelled"; }, "apple", {}, "signin_cancelled"},
    };
    // Ports listening before any row; stopsListening waits until nothing beyond these listens,
    // which catches a listener that a refused row leaves open.
    const auto before = listeningPorts();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both endpoints go back to key 0's set, because earlier rows change one of them.
        keySets.answerApple(CannedResponse(200, signin_support::TokenMinter::key(0).jwks()));
        keySets.answerGoogle(CannedResponse(200, signin_support::TokenMinter::key(0).jwks()));
        // A fresh cache, so that each row's key-set answer counts.
        cache = std::make_shared<JWKSCache>(http, io.executor(), JWKSCache::WallClock{}, keySets.endpoints());
        auto& d = device();
        if (row.setUp) row.setUp(*this, d);
        // The fourth argument, the parent app id, stays empty; only the wanting app id differs
        // between rows.
        EXPECT_EQ(codeOf(makeRequestOf(d.form, row.provider, false, std::nullopt, row.wantingAppId)), row.code);
        EXPECT_FALSE(d.form->keptSignIn());
        EXPECT_FALSE(d.keys->publicKey());
        // A refused request must be neither open nor in flight.
        EXPECT_EQ(d.form->book().openCount() + d.form->book().flyingCount(), 0u);
        EXPECT_TRUE(stopsListening(before));
    }
}

// Keeping a different account's sign-in moves the epoch on by one and ends every request made
// before it, both in the book and at its listener.
TEST_F(FormIssuingTest, KeepingAnotherAccountEndsTheOpenRequests) {
    auto& d = device();
    const auto first = make(d);
    run(keepSignInOf(first));
    const auto kept = d.form->keptSignIn();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (LocalSignIn{"apple", DeviceKeys::accountHash("apple", kFormSubject)}));

    const auto sameAccount = make(d);
    const auto sameQr = LocalQR::parse(sameAccount->qr(), kIssueAllowAll);
    // Changed only after sameAccount is made, so that request holds the first account's token and
    // the next one holds another account's token.
    d.identity->subject = "other.subject";
    const auto otherAccount = make(d);
    const auto epoch = d.form->epoch();
    run(keepSignInOf(otherAccount));

    EXPECT_EQ(d.form->epoch(), epoch + 1);
    EXPECT_EQ(*d.form->keptSignIn(), (LocalSignIn{"apple", DeviceKeys::accountHash("apple", "other.subject")}));
    // The ended request's server answers waiting deliveries with "request_gone".
    EXPECT_EQ(codeOf(issuedDelivery(sameAccount->server())), "request_gone");
    EXPECT_EQ(run(issuedConnectCode(io.executor(), sameQr.port)), "unreachable_same_wifi");
    EXPECT_EQ(d.form->book().openCount(), 0u);
    EXPECT_EQ(d.form->book().flyingCount(), 0u);
}

// Keeping the same account again leaves the epoch as it was, so the second request stays open.
TEST_F(FormIssuingTest, KeepingTheSameAccountAgainEndsNoRequest) {
    auto& d = device();
    const auto first = make(d);
    run(keepSignInOf(first));
    const auto second = make(d);
    const auto third = make(d);
    const auto epoch = d.form->epoch();
    run(keepSignInOf(third));
    EXPECT_EQ(d.form->epoch(), epoch);
    EXPECT_EQ(d.form->book().state(second->id()), RequestBook::State::open);
    second->close();
}

TEST_F(FormIssuingTest, SigningOutDuringTheSignInEndsTheRequestAndLeavesNoListener) {
    auto& d = device();
    const auto shown = make(d);
    // Taken after the shown request is made, so only the pending request's listener must go away.
    const auto before = listeningPorts();
    // An empty gate holds the sign-in inside the identity hook until the test resumes it.
    d.identity->gate.emplace();
    auto pending = runtime::Task<std::shared_ptr<LocalRequest>>::spawn(ctx.get_executor(), makeRequestOf(d.form, "apple"));
    // Runs the context until the hook has been entered, so the sign-out below lands during the
    // sign-in.
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return d.identity->entered.isResumed(); }));

    run(signOutOf(d.form));
    EXPECT_EQ(codeOf(issuedDelivery(shown->server())), "request_gone");
    // Resumed after the sign-out; the pending request then finds its epoch ended and fails instead
    // of showing a QR.
    d.identity->gate->resume();
    EXPECT_EQ(codeOf(pending.value()), "request_gone");
    EXPECT_TRUE(stopsListening(before));
    EXPECT_FALSE(d.form->keptSignIn());
    EXPECT_EQ(d.form->book().openCount(), 0u);
}

// The user closed the sign-in while the browser was still out: the join must not go on to
// replace the device key or show a request nobody waits for.
TEST_F(FormIssuingTest, ACancelledCallerStopsTheRequestBeforeTheDeviceKey) {
    auto& d = device();
    const auto before = listeningPorts();
    d.identity->gate.emplace();
    // Stubborn: the gate wait is shielded, so cancelling the caller does not stop the sign-in. The
    // form must notice the abandonment itself once the sign-in returns.
    d.identity->stubborn = true;
    auto pending = runtime::Task<std::shared_ptr<LocalRequest>>::spawn(ctx.get_executor(), makeRequestOf(d.form, "apple"));
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return d.identity->entered.isResumed(); }));
    pending.cancel();
    // The caller sees "cancelled" at once, while the sign-in still waits at the gate.
    EXPECT_EQ(codeOf(pending.value()), "cancelled");

    d.identity->gate->resume();
    const std::string abandoned = "vellicor local: pairing request abandoned by its caller";
    // The abandonment is only logged after the gate opens, so the test runs the context until that
    // line appears.
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] {
        const auto lines = d.logLines();
        return std::find(lines.begin(), lines.end(), abandoned) != lines.end();
    }));
    EXPECT_FALSE(d.keys->publicKey());
    EXPECT_TRUE(stopsListening(before));
    EXPECT_EQ(d.form->book().openCount(), 0u);
}

// Marks that the leave began, then waits for the gate with cancellation shielded, so the leave
// goes on after the caller is cancelled.
Awaitable<void> issuedLeave(std::shared_ptr<runtime::OneShot<void>> entered, runtime::OneShot<void> gate) {
    entered->resume();
    co_await runtime::shielded(gate.wait());
}

// The same when the user gives up while the previous account's key leaves the registry: the key
// of the previous account stays, no key is made for the new one.
TEST_F(FormIssuingTest, ACancelledCallerGetsNoNewKeyAfterTheLeave) {
    auto entered = std::make_shared<runtime::OneShot<void>>();
    runtime::OneShot<void> gate;
    auto& d = device({.leave = [entered, gate] { return issuedLeave(entered, gate); }});
    // The first request makes and keeps a key for the first subject; closing the request leaves
    // the key in place.
    make(d)->close();
    const auto previous = d.keys->publicKey();
    ASSERT_TRUE(previous);

    // A new subject means the previous account's key must leave first, which runs the gated leave
    // hook.
    d.identity->subject = "next.subject";
    auto pending = runtime::Task<std::shared_ptr<LocalRequest>>::spawn(ctx.get_executor(), makeRequestOf(d.form, "apple"));
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return entered->isResumed(); }));
    pending.cancel();
    EXPECT_EQ(codeOf(pending.value()), "cancelled");
    gate.resume();
    const std::string abandoned = "vellicor local: pairing request abandoned by its caller";
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] {
        const auto lines = d.logLines();
        return std::find(lines.begin(), lines.end(), abandoned) != lines.end();
    }));
    // The previous key is still the one held: the abandoned request made no key for the new
    // subject.
    EXPECT_EQ(d.keys->publicKey(), previous);
    EXPECT_EQ(d.form->book().openCount(), 0u);
}

// A local sign-in whose caller gives up while the previous account's key leaves the registry
// still keeps the new sign-in, as it would if the key could not be made: no request was there to
// abandon, and the key is made with the next request.
TEST_F(FormIssuingTest, ACancelledLocalSignInStillKeepsTheSignIn) {
    auto entered = std::make_shared<runtime::OneShot<void>>();
    runtime::OneShot<void> gate;
    auto& d = device({.leave = [entered, gate] { return issuedLeave(entered, gate); }});
    // The first sign-in makes the device key, so the next account's sign-in has one to leave.
    run(formSignIn(d.form, "apple"));
    ASSERT_TRUE(d.keys->publicKey());

    d.identity->subject = "next.subject";
    auto pending = runtime::Task<void>::spawn(ctx.get_executor(), formSignIn(d.form, "apple"));
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return entered->isResumed(); }));
    pending.cancel();
    EXPECT_EQ(codeOf(pending.value()), "cancelled");
    gate.resume();
    const LocalSignIn next{"apple", DeviceKeys::accountHash("apple", "next.subject")};
    // Kept only once the gate opens and the leave returns, so the test runs the context until the
    // kept sign-in is the new account.
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return d.form->keptSignIn() == next; }));
    const auto lines = d.logLines();
    // No request existed, so nothing may be logged as abandoned.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("abandoned") != std::string::npos; }),
              0);
}

TEST_F(FormIssuingTest, KeptSignInNeedsBothProviderAndSubject) {
    auto& d = device();
    struct Row {
        std::string stored;
        bool kept;
    };
    // Empty provider, empty subject, text that is not JSON and a missing subject are each not
    // kept; only a record with both provider and subject set is kept.
    for (const auto& row : {Row{R"({"provider":"","subject":"x"})", false},
                            Row{R"({"provider":"apple","subject":""})", false}, Row{"not json", false},
                            Row{R"({"provider":"apple"})", false}, Row{R"({"provider":"google","subject":"s"})", true}}) {
        SCOPED_TRACE(row.stored);
        // Written straight into the form's store, so keptSignIn must read and check the stored
        // record on each call.
        d.store->write(LocalForm::kSigninItem, bytesOf(row.stored));
        EXPECT_EQ(d.form->keptSignIn().has_value(), row.kept);
    }
}

// The stored record is exactly provider then subject, with no other fields.
TEST_F(FormIssuingTest, KeptSignInIsWrittenAsProviderThenSubject) {
    auto& d = device();
    run(keepSignInOf(make(d, "google")));
    const auto stored = d.store->read(LocalForm::kSigninItem);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()),
              R"({"provider":"google","subject":")" + kFormSubject + R"("})");
}

// A browser that fails to open the page turns into "signin_failed".
Awaitable<void> issuedBrowserOpen(std::shared_ptr<signin_support::FakeBrowser> browser, std::string url) {
    const bool opened = co_await browser->open(std::move(url));
    if (!opened) throw VellicorError("signin_failed");
}

// With the browser Apple sign-in the token must be for the services id, whatever else the rules
// accept; the return's log line reaches the coordinator's log.
TEST_F(FormIssuingTest, BrowserAppleSignInAcceptsOnlyTheServicesId) {
    // Rules for the browser Apple sign-in: the services id that tokens must name, and the return
    // address.
    const AppleWebRules web("dev.brenvik.quillon.signin", "https://vellicor.brenvik.dev/apple-return");
    struct Row {
        std::string audience;
        std::string code;
    };
    // A token for the services id succeeds; a token for the form's audience fails with
    // "request_invalid", although the device's audiences accept it.
    for (const auto& row : {Row{web.servicesId(), ""}, Row{kFormAudience, "request_invalid"}}) {
        SCOPED_TRACE(row.audience);
        // The fake browser mints a token for the row's audience with the nonce taken from the
        // opened URL, and posts it to the return page as the id_token.
        auto browser = std::make_shared<signin_support::FakeBrowser>([audience = row.audience](std::string url) {
            IdentityScript apple;
            apple.audience = audience;
            const auto token = apple.mint("apple", signin_support::queryOf(url).at("nonce"));
            signin_support::AppleReturnPage::forwardPost(url, {{"id_token", token}});
        });
        auto& d = device({.adjust =
                              [browser](LocalSeams& seams) {
                                  seams.openBrowser = [browser](std::string url) {
                                      return issuedBrowserOpen(browser, std::move(url));
                                  };
                                  // The authorisation page whose address the opened URL must begin
                                  // with.
                                  seams.appleAuthorize = "http://127.0.0.1:9/apple/auth/authorize";
                              },
                          .appleWeb = web,
                          .audiences = {kFormAudience, web.servicesId()}});
        // Stays "" when the request succeeds and is closed at once.
        std::string code;
        try {
            run(makeRequestOf(d.form, "apple"))->close();
        } catch (const VellicorError& e) {
            code = e.code();
        }
        // Waits for the fake browser to finish before its record of opened pages is read.
        browser->join();
        EXPECT_EQ(code, row.code);
        ASSERT_EQ(browser->opened().size(), 1u);
        EXPECT_EQ(browser->opened().front().rfind("http://127.0.0.1:9/apple/auth/authorize?client_id=", 0), 0u)
            << "the sign-in begins at the settings' authorisation page";
        // The browser path gets its token from the return page, so the scripted identity hook is
        // never called.
        EXPECT_TRUE(d.identity->nonces.empty()) << "the identity hook is not asked";
        const auto lines = d.logLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("vellicor apple return ", 0) == 0; }));
    }
}

}  // namespace
}  // namespace vellicor::formtest
