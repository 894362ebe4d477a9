/*
 * Tests drive a WebAuthSession coroutine on one asio io_context. A FakeBrowser stands in for the
 * system browser, and a shared WebAuthCallbacks registry lets the test hand callback addresses to
 * the session, including from another thread. start fills the session's Environment and spawns it
 * as a Task. finish drives the context until that task settles and returns either its string or
 * the VellicorError it threw. The watchdog's sleep is replaced by waitFor, so a session times out
 * only when the test resumes watchdogElapsed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "runtime/OneShot.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/signin/FakeBrowser.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/WebAuthCallbacks.h"
#include "vellicor/signin/WebAuthSession.h"

using namespace std::chrono_literals;
using signin_support::FakeBrowser;
using vellicor::VellicorError;
using vellicor::WebAuthCallbacks;
using vellicor::WebAuthSession;

namespace {

// The scheme the session waits for. The first test delivers it upper-cased as "COM..." and it is
// still taken, so scheme matching ignores case.
constexpr const char* kSessionScheme = "com.googleusercontent.apps.123";

// The watchdog's wait, ended by the test instead of by 600 s passing.
runtime::Awaitable<void> waitFor(runtime::OneShot<void> elapsed, std::chrono::nanoseconds) { co_await elapsed.wait(); }

class WebAuthSessionTest : public ::testing::Test {
protected:
    // The browser is a parameter so a test can pass one that cannot open, or a second browser for
    // a competing session.
    runtime::Task<std::string> start(std::shared_ptr<vellicor::SystemBrowser> b) {
        WebAuthSession::Environment env;
        env.main = ctx.get_executor();
        env.browser = std::move(b);
        env.callbacks = callbacks;
        auto elapsed = watchdogElapsed;
        env.sleep = [elapsed](std::chrono::nanoseconds d) { return waitFor(elapsed, d); };
        return runtime::Task<std::string>::spawn(
            ctx.get_executor(),
            WebAuthSession::run("https://accounts.example/auth?x=1", kSessionScheme, std::move(env)));
    }
    // Returns the VellicorError by value instead of letting it escape, so a test can pick the
    // expected alternative with std::get.
    std::variant<std::string, VellicorError> finish(runtime::Task<std::string> task) {
        try {
            return testsupport::await(ctx, task.value());
        } catch (const VellicorError& e) {
            return e;
        }
    }
    // Runs ctx until the fake browser has recorded an opened address, and returns runUntil's
    // verdict.
    bool opened() {
        return testsupport::runUntil(ctx, [&] { return !browser->opened().empty(); });
    }

    asio::io_context ctx;
    std::shared_ptr<WebAuthCallbacks> callbacks = WebAuthCallbacks::make();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    // Never resumed unless a test wants the watchdog to fire.
    runtime::OneShot<void> watchdogElapsed;
};

TEST_F(WebAuthSessionTest, OpensTheStartAddressAndReturnsTheCallbackOfItsScheme) {
    auto task = start(browser);
    ASSERT_TRUE(opened());
    EXPECT_EQ(browser->opened().at(0), "https://accounts.example/auth?x=1");
    // While the session waits, a callback for a different scheme is refused and leaves the session
    // pending.
    EXPECT_FALSE(callbacks->deliver("other.scheme:/oauth2redirect?code=1"));
    bool taken = false;
    // Delivering from a separate thread, then joining, checks that deliver works off the context's
    // thread. The session still finishes only when finish drives ctx.
    std::thread([&] {
        taken = callbacks->deliver("COM.googleusercontent.apps.123:/oauth2redirect?code=c&state=s");
    }).join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(std::get<std::string>(finish(task)), "COM.googleusercontent.apps.123:/oauth2redirect?code=c&state=s");
    // One result: the scheme is no longer waited for.
    EXPECT_FALSE(callbacks->deliver(std::string(kSessionScheme) + ":/oauth2redirect?code=again"));
}

TEST_F(WebAuthSessionTest, ABrowserThatCannotOpenFailsTheSignIn) {
    // A browser built with an empty Play and false cannot open, and the session must fail without
    // waiting for a callback.
    auto task = start(std::make_shared<FakeBrowser>(FakeBrowser::Play{}, false));
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("signin_failed"));
    // After the failure the scheme is no longer registered, so a callback for it is refused.
    EXPECT_FALSE(callbacks->deliver(std::string(kSessionScheme) + ":/x"));
}

TEST_F(WebAuthSessionTest, NothingBackWithinTheWatchdogIsReturnNotReceivedAndALateCallbackChangesNothing) {
    auto task = start(browser);
    ASSERT_TRUE(opened());
    watchdogElapsed.resume();
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("return_not_received"));
    EXPECT_FALSE(callbacks->deliver(std::string(kSessionScheme) + ":/oauth2redirect?code=late"));
}

TEST_F(WebAuthSessionTest, CancellingTheCallerEndsTheSessionAsCancelled) {
    auto task = start(browser);
    ASSERT_TRUE(opened());
    // Cancelling while the browser is open must surface as signin_cancelled and drop the
    // registration.
    task.cancel();
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("signin_cancelled"));
    EXPECT_FALSE(callbacks->deliver(std::string(kSessionScheme) + ":/oauth2redirect?code=late"));
}

TEST_F(WebAuthSessionTest, ANewerSessionTakesTheSchemeOver) {
    auto first = start(browser);
    ASSERT_TRUE(opened());
    auto secondBrowser = std::make_shared<FakeBrowser>();
    auto second = start(secondBrowser);
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return !secondBrowser->opened().empty(); }));
    EXPECT_TRUE(callbacks->deliver(std::string(kSessionScheme) + ":/cb?n=2"));
    EXPECT_EQ(std::get<std::string>(finish(second)), std::string(kSessionScheme) + ":/cb?n=2");
    // The callback went to the newer session, so the first is neither answered nor failed. It
    // stays pending until the shared watchdog ends it.
    EXPECT_FALSE(first.isDone());
    watchdogElapsed.resume();
    EXPECT_EQ(std::get<VellicorError>(finish(first)), VellicorError("return_not_received"));
}

TEST(WebAuthCallbacksTest, SchemesAreReadFromAbsoluteAddressesOnly) {
    // The scheme comes back lower-cased. A relative path or free text yields no scheme.
    EXPECT_EQ(WebAuthCallbacks::schemeOf("Com.Example:/path?q"), "com.example");
    EXPECT_EQ(WebAuthCallbacks::schemeOf("/relative"), std::nullopt);
    EXPECT_EQ(WebAuthCallbacks::schemeOf("not a url"), std::nullopt);
    auto callbacks = WebAuthCallbacks::make();
    // "::" has no scheme, so no registration can take it.
    EXPECT_FALSE(callbacks->deliver("::"));
    {
        // The registration is scoped: the address is accepted while it lives and refused once it
        // is destroyed at the end of the block.
        auto registration = callbacks->expect("x.y", [](std::string) {});
        EXPECT_TRUE(callbacks->deliver("x.y:/z"));
    }
    EXPECT_FALSE(callbacks->deliver("x.y:/z"));
}

}  // namespace
