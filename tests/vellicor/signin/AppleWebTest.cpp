/*
 * Exercises AppleWeb's browser sign-in end to end. token opens an authorization address through an
 * injected opener and waits, on the io thread, for the return page to forward its fields to a
 * loopback server. It then maps those fields to an identity token or a VellicorError and writes
 * one log line per return. The fixture's FakeBrowser runs a Play on the opened address, which uses
 * AppleReturnPage to send the fields to that server and keeps the page it got back. The free tests
 * pin the pieces token relies on: authorizationAddress, AppleWebRules checks, errorCode and
 * returnLine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/IoThread.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/signin/FakeBrowser.h"
#include "support/signin/RawClient.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/AppleWeb.h"

using namespace std::chrono_literals;
using signin_support::AppleReturnPage;
using signin_support::FakeBrowser;
using signin_support::FieldList;
using signin_support::RawClient;
using signin_support::RawExchange;
using vellicor::AppleWeb;
using vellicor::AppleWebRules;
using vellicor::VellicorError;

namespace {

const AppleWebRules kRules("dev.brenvik.quillon.signin", "https://web.example/apple-return");
// A fixed clock 1700000000123 ms after the epoch, whose UTC text is kAtText; every expected log
// line is built from it.
const auto kAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
constexpr const char* kAtText = "2023-11-14T22:13:20.123Z";

runtime::Awaitable<void> openWith(std::shared_ptr<FakeBrowser> browser, std::string url) {
    co_await AppleWeb::openSystemBrowser(browser, std::move(url));
}

// The co_return makes this a coroutine, so the throw happens inside its body and reaches token
// through the awaitable it returns.
runtime::Awaitable<void> failToOpen(std::string) {
    throw std::runtime_error("no browser here");
    co_return;
}

// The browser sign-in against a fake browser that plays the account service's return page.
class AppleWebTest : public ::testing::Test {
protected:
    using Play = std::function<RawExchange(const std::string& url)>;

    runtime::Awaitable<std::string> signIn(Play play, std::chrono::nanoseconds timeout = 60s) {
        // The play writes page from the browser's side, which is why shownPage, opened and
        // TearDown join the browser before reading it or leaving.
        browser = std::make_shared<FakeBrowser>([this, play](std::string url) { page = play(url); });
        auto b = browser;
        AppleWeb::OpenBrowser open = [b](std::string url) { return openWith(b, std::move(url)); };
        // Nonce nonce-1, the fixed clock, and a sink that collects log lines; the network work
        // runs on io, not on ctx.
        return AppleWeb::token(
            kRules, "nonce-1", open, timeout, [] { return kAt; },
            [this](std::string line) { lines.push_back(std::move(line)); }, io.executor());
    }

    // The code of the failure, or "" with the token.
    VellicorError failure(Play play) {
        try {
            testsupport::await(ctx, signIn(std::move(play)));
        } catch (const VellicorError& e) {
            return e;
        }
        // A sign-in that succeeds here is itself a test failure; the placeholder only satisfies
        // the return type.
        ADD_FAILURE() << "signed in";
        return VellicorError("none");
    }

    std::string opened() {
        browser->join();
        // Joining first means the play has seen the address; at(0) throws if nothing was opened.
        return browser->opened().at(0);
    }
    // The browser's play writes `page`; it must end before the fixture goes.
    void TearDown() override {
        if (browser) browser->join();
    }

    // The page the browser got, once its play has ended.
    RawExchange shownPage() {
        browser->join();
        return page.value_or(RawExchange{});
    }

    // The network thread outlives the test's context, whose pending work may still hold servers.
    runtime::IoThread io;
    asio::io_context ctx;
    std::shared_ptr<FakeBrowser> browser;
    std::optional<RawExchange> page;
    std::vector<std::string> lines;
};

TEST_F(AppleWebTest, CompletesThroughTheBrowserTheReturnPageAndTheLoopbackServer) {
    const auto token = testsupport::await(
        ctx, signIn([](const std::string& url) {
            return AppleReturnPage::forwardGet(url, {{"code", "c1"}, {"id_token", "header.payload.sig"}});
        }));
    EXPECT_EQ(token, "header.payload.sig");
    EXPECT_EQ(shownPage().status, 200);
    // The code field was sent but is not named; only id_token and state appear, and no values.
    EXPECT_EQ(lines,
              std::vector<std::string>{std::string("vellicor apple return ") + kAtText + " fields=id_token,state"});

    // The loopback server does not outlive the call.
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(AppleReturnPage::port(opened())); }));
}

TEST_F(AppleWebTest, CompletesWithAFormPostToo) {
    const auto token =
        testsupport::await(ctx, signIn([](const std::string& url) {
                               return AppleReturnPage::forwardPost(url, {{"id_token", "t.o.k"}, {"code", "c"}});
                           }));
    EXPECT_EQ(token, "t.o.k");
    EXPECT_EQ(shownPage().status, 200);
}

TEST_F(AppleWebTest, AuthorisationAddressCarriesTheSixPairsInOrder) {
    testsupport::await(ctx, signIn([](const std::string& url) {
                           return AppleReturnPage::forwardGet(url, {{"id_token", "t"}});
                       }));
    const auto url = opened();
    // State differs on each call, so it is read back from the URL and spliced into the expected
    // text.
    const auto state = signin_support::queryOf(url).at("state");
    EXPECT_EQ(url,
              "https://appleid.apple.com/auth/authorize?client_id=dev.brenvik.quillon.signin"
              "&redirect_uri=https%3A%2F%2Fweb.example%2Fapple-return&response_type=code%20id_token"
              "&response_mode=fragment&state=" +
                  state + "&nonce=nonce-1");
    // The length is 22 + 1 characters plus the port's decimal digits: port 49152 gives 22 + 1 + 5
    // = 28.
    EXPECT_EQ(state.size(), 22u + 1u + std::to_string(AppleReturnPage::port(url)).size());
}

TEST(AppleWebAddress, ValuesArePercentEncodedOutsideTheUnreservedSet) {
    const AppleWebRules rules("id with+plus", "https://h.example/apple-return?x=1");
    // Letters, digits and - . _ ~ pass through unchanged. A space becomes %20, not +, and + and /
    // are encoded. Each of the two UTF-8 bytes of é is encoded separately.
    const auto url = AppleWeb::authorizationAddress("https://appleid.apple.com/auth/authorize", rules, "p.1",
                                                    "a-b.c_d~e f+g/h\xC3\xA9");
    EXPECT_EQ(url,
              "https://appleid.apple.com/auth/authorize?client_id=id%20with%2Bplus"
              "&redirect_uri=https%3A%2F%2Fh.example%2Fapple-return%3Fx%3D1&response_type=code%20id_token"
              "&response_mode=fragment&state=p.1&nonce=a-b.c_d~e%20f%2Bg%2Fh%C3%A9");
}

TEST_F(AppleWebTest, ReturnedFieldsMapToResults) {
    struct Case {
        FieldList fields;
        VellicorError error;
        std::string logTail;
    };
    // An error field decides the outcome even beside an id_token. user_cancelled_authorize is
    // cancellation, another valid code travels in the error, and a code errorCode refuses is
    // logged as other. An empty error is left out of the log, yet the result is still
    // signin_failed, as it is for an empty id_token or a code alone. State is named in every log
    // though the cases never send it, and names keep the order id_token, state, error.
    const std::vector<Case> cases = {
        {{{"error", "user_cancelled_authorize"}},
         VellicorError("signin_cancelled"),
         " fields=state,error error=user_cancelled_authorize"},
        {{{"error", "invalid_request"}, {"id_token", "t"}},
         VellicorError("signin_failed", 0, std::nullopt, "invalid_request"),
         " fields=id_token,state,error error=invalid_request"},
        {{{"error", "Bad-Code"}}, VellicorError("signin_failed"), " fields=state,error error=other"},
        {{{"error", std::string(65, 'a')}}, VellicorError("signin_failed"), " fields=state,error error=other"},
        {{{"error", ""}, {"id_token", "t"}}, VellicorError("signin_failed"), " fields=id_token,state"},
        {{{"id_token", ""}}, VellicorError("signin_failed"), " fields=state"},
        {{{"code", "only"}}, VellicorError("signin_failed"), " fields=state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logTail);
        // Cleared each round, so each case checks exactly the one line its own return wrote.
        lines.clear();
        const auto fields = c.fields;
        EXPECT_EQ(failure([fields](const std::string& url) { return AppleReturnPage::forwardPost(url, fields); }),
                  c.error);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("vellicor apple return ") + kAtText + c.logTail);
    }
}

TEST_F(AppleWebTest, WhenTheBrowserCannotBeOpenedTheOpenersErrorPassesAndNothingListens) {
    // The address is read from a browser that only records it, to learn the port.
    browser = std::make_shared<FakeBrowser>(FakeBrowser::Play{}, false);
    auto b = browser;
    AppleWeb::OpenBrowser open = [b](std::string url) { return openWith(b, std::move(url)); };
    try {
        testsupport::await(ctx, AppleWeb::token(kRules, "n", open, 60s, {}, {}, io.executor()));
        FAIL() << "signed in";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("signin_failed"));
    }
    const auto port = AppleReturnPage::port(browser->opened().at(0));
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(port); }));

    try {
        // An opener that throws is not wrapped: its runtime_error reaches the caller unchanged.
        testsupport::await(ctx, AppleWeb::token(kRules, "n", &failToOpen, 60s, {}, {}, io.executor()));
        FAIL() << "signed in";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no browser here");
    }
}

TEST_F(AppleWebTest, NothingReturnedBeforeTheTimeOutIsReturnNotReceived) {
    std::string url;
    try {
        // The play only records the address and forwards nothing, so the 50 ms timeout ends the
        // wait.
        testsupport::await(ctx, signIn(
                                    [&url](const std::string& u) {
                                        url = u;
                                        return RawExchange{};
                                    },
                                    50ms));
        FAIL() << "signed in";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("return_not_received"));
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(AppleReturnPage::port(opened())); }));
}

TEST_F(AppleWebTest, CancellingTheCallerDoesNotEndTheWait) {
    // The browser only records the address; the return is played after the caller was cancelled.
    browser = std::make_shared<FakeBrowser>();
    auto b = browser;
    AppleWeb::OpenBrowser open = [b](std::string url) { return openWith(b, std::move(url)); };
    auto task = runtime::Task<std::string>::spawn(ctx.get_executor(),
                                                  AppleWeb::token(kRules, "n", open, 60s, {}, {}, io.executor()));
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return !browser->opened().empty(); }));
    // Cancelling the caller leaves the wait running: after the context drains, the task is still
    // not done.
    task.cancel();
    ctx.poll();
    // poll leaves the context stopped once it runs out of ready work; restart lets the later await
    // run it again.
    ctx.restart();
    EXPECT_FALSE(task.isDone());
    // Sent from the test thread straight to the loopback server after cancellation, and still
    // answered with 200.
    const auto reply = AppleReturnPage::forwardGet(browser->opened().at(0), {{"id_token", "late.but.fine"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(testsupport::await(ctx, task.value()), "late.but.fine");
}

TEST(AppleWebRulesTest, RefusesSettingsThatCannotWork) {
    // An empty client id, a scheme other than https, an address with no host, or one with no
    // scheme is refused at construction. The scheme is matched without regard to case.
    EXPECT_THROW(AppleWebRules("", "https://h.example/apple-return"), std::invalid_argument);
    EXPECT_THROW(AppleWebRules("id", "http://h.example/apple-return"), std::invalid_argument);
    EXPECT_THROW(AppleWebRules("id", "https:/apple-return"), std::invalid_argument);
    EXPECT_THROW(AppleWebRules("id", "https:///apple-return"), std::invalid_argument);
    EXPECT_THROW(AppleWebRules("id", "apple-return"), std::invalid_argument);
    EXPECT_NO_THROW(AppleWebRules("id", "HTTPS://h.example/apple-return"));
    EXPECT_EQ(AppleWebRules("id", "https://h.example/r"), AppleWebRules("id", "https://h.example/r"));
}

TEST(AppleWebText, ErrorCodesAreShortLowerCaseWords) {
    // A valid code is 1 to 64 characters, each a lowercase letter or underscore. Digits, capitals,
    // hyphens, spaces, non-ASCII bytes and a 65th character are all refused.
    EXPECT_EQ(AppleWeb::errorCode("invalid_request"), "invalid_request");
    EXPECT_EQ(AppleWeb::errorCode(std::string(64, 'z')), std::string(64, 'z'));
    for (const char* bad : {"", "Invalid", "code1", "a-b", "a b", "\xC3\xA9"}) {
        EXPECT_EQ(AppleWeb::errorCode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(AppleWeb::errorCode(std::string(65, 'z')), std::nullopt);
}

TEST(AppleWebText, ReturnLineNamesOnlyNonEmptyFieldsAndNoValues) {
    // Only non-empty id_token, state and error are named, always in that order, and code never is;
    // the only value shown is error's. The time is UTC to the millisecond, so 5 ms after the epoch
    // prints as 00:00:00.005Z.
    EXPECT_EQ(AppleWeb::returnLine({}, kAt), std::string("vellicor apple return ") + kAtText + " fields=none");
    EXPECT_EQ(AppleWeb::returnLine({{"state", ""}, {"code", "secret"}}, kAt),
              std::string("vellicor apple return ") + kAtText + " fields=none");
    EXPECT_EQ(AppleWeb::returnLine({{"error", "x"}, {"id_token", "secret.token"}, {"state", "s"}},
                                   std::chrono::system_clock::time_point(std::chrono::milliseconds(5))),
              "vellicor apple return 1970-01-01T00:00:00.005Z fields=id_token,state,error error=x");
}

}  // namespace
