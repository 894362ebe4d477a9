/*
 * Drives AppleSignIn::authorize against a fake controller, so each test decides what the sign-in
 * sheet reports and when. start spawns the authorize call as a task on the test's context, and
 * presented runs that context until the fake holds a delegate. report calls that delegate from a
 * separate thread, and finish awaits the task and turns a VellicorError into a value. The Sheet is
 * shared between the fixture and every controller the factory makes, so tests can read back
 * requests and cancel counts after the call ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Task.h"
#include "support/common/Await.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/AppleNonce.h"
#include "vellicor/signin/AppleSignIn.h"
#include "vellicor/signin/NoNativeAppleController.h"

using vellicor::AppleAuthorizationController;
using vellicor::AppleIdRequest;
using vellicor::AppleSignIn;
using vellicor::VellicorError;
using Outcome = AppleAuthorizationController::Outcome;

namespace {

// A sheet that records its request and reports only when the test says so.
struct Sheet {
    // One entry per perform call, in order; the nonce test reads both of its sign-ins from here.
    std::vector<AppleIdRequest> requests;
    // Only the most recent delegate is kept; presented treats a non-null value as the sheet being
    // shown.
    AppleAuthorizationController::Delegate delegate;
    int cancels = 0;
    bool reportCancellation = true;  // like the system: a cancelled sheet reports error 1001
};

class FakeController final : public AppleAuthorizationController {
public:
    explicit FakeController(std::shared_ptr<Sheet> sheet) : sheet_(std::move(sheet)) {}
    void perform(AppleIdRequest request, Delegate delegate) override {
        sheet_->requests.push_back(std::move(request));
        sheet_->delegate = std::move(delegate);
    }
    void cancel() override {
        ++sheet_->cancels;
        // When reportCancellation is cleared, the fake stays silent on cancel, so a test can check
        // that the task ends without any report.
        if (sheet_->reportCancellation && sheet_->delegate) sheet_->delegate(Failure{true, kCanceled});
    }

private:
    std::shared_ptr<Sheet> sheet_;
};

class AppleSignInTest : public ::testing::Test {
protected:
    runtime::Task<std::string> start(std::string nonce = "nonce", bool hashed = false) {
        // A copy of the shared pointer, so every controller the factory makes writes into the same
        // Sheet.
        auto s = sheet;
        return runtime::Task<std::string>::spawn(
            ctx.get_executor(),
            AppleSignIn::authorize(
                ctx.get_executor(), [s] { return std::make_unique<FakeController>(s); }, std::move(nonce), hashed));
    }
    bool presented() {
        return testsupport::runUntil(ctx, [&] { return sheet->delegate != nullptr; });
    }
    // Reports from another thread, as the platform may.
    void report(Outcome outcome) {
        auto delegate = sheet->delegate;
        // Joined before returning, so the delegate call has finished; the result still reaches the
        // task only when finish runs the context.
        std::thread([delegate, outcome] { delegate(outcome); }).join();
    }
    std::variant<std::string, VellicorError> finish(runtime::Task<std::string> task) {
        try {
            return testsupport::await(ctx, task.value());
        } catch (const VellicorError& e) {
            return e;
        }
    }

    asio::io_context ctx;
    std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
};

vellicor::Bytes tokenBytes(std::string_view s) { return vellicor::Bytes(s.begin(), s.end()); }

TEST_F(AppleSignInTest, ReturnsTheIdentityTokenOfTheCredential) {
    auto task = start();
    ASSERT_TRUE(presented());
    report(AppleAuthorizationController::Credential{true, tokenBytes("h.p.s")});
    EXPECT_EQ(std::get<std::string>(finish(task)), "h.p.s");
}

TEST_F(AppleSignInTest, RequestAsksForNoScopesAndCarriesTheNonceOrItsHash) {
    auto plain = start("abc", false);
    ASSERT_TRUE(presented());
    report(AppleAuthorizationController::Credential{true, tokenBytes("t")});
    finish(plain);
    // Cleared so the second presented waits for the second request instead of returning at once on
    // the first delegate.
    sheet->delegate = nullptr;
    auto hashed = start("abc", true);
    ASSERT_TRUE(presented());
    report(AppleAuthorizationController::Credential{true, tokenBytes("t")});
    finish(hashed);

    ASSERT_EQ(sheet->requests.size(), 2u);
    EXPECT_TRUE(sheet->requests[0].requestedScopes.empty());
    EXPECT_EQ(sheet->requests[0].nonce, "abc");
    // Started with hashed set, the request must carry this hex digest instead of the nonce itself;
    // the next check pins sha256Hex on empty input, apart from authorize.
    EXPECT_EQ(sheet->requests[1].nonce, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(vellicor::AppleNonce::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(AppleSignInTest, OutcomesMapToCodes) {
    struct Case {
        Outcome outcome;
        VellicorError error;
    };
    const std::vector<Case> cases = {
        {AppleAuthorizationController::Failure{true, 1001}, VellicorError("signin_cancelled")},
        {AppleAuthorizationController::Failure{true, 1004}, VellicorError("signin_failed", 0, 1004)},
        {AppleAuthorizationController::Failure{false, 1001}, VellicorError("signin_failed", 0, 1001)},
        {AppleAuthorizationController::Failure{false, -5}, VellicorError("signin_failed", 0, -5)},
        {AppleAuthorizationController::Credential{false, tokenBytes("t")}, VellicorError("signin_failed")},
        {AppleAuthorizationController::Credential{true, std::nullopt}, VellicorError("signin_failed")},
        {AppleAuthorizationController::Credential{true, tokenBytes("\xFF\xFE")}, VellicorError("signin_failed")},
    };
    for (const auto& c : cases) {
        sheet->delegate = nullptr;
        auto task = start();
        ASSERT_TRUE(presented());
        report(c.outcome);
        const auto result = finish(task);
        ASSERT_TRUE(std::holds_alternative<VellicorError>(result));
        EXPECT_EQ(std::get<VellicorError>(result), c.error);
    }
}

TEST_F(AppleSignInTest, ATaskCancelledBeforeTheCallShowsNoSheet) {
    auto task = start();
    // Cancelled before the context has run at all, so authorize ends as cancelled without ever
    // calling perform.
    task.cancel();
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("signin_cancelled"));
    EXPECT_TRUE(sheet->requests.empty());
}

TEST_F(AppleSignInTest, CancellingTheTaskClosesTheSheetAndTheLateReportChangesNothing) {
    sheet->reportCancellation = false;
    auto task = start();
    ASSERT_TRUE(presented());
    task.cancel();
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("signin_cancelled"));
    EXPECT_EQ(sheet->cancels, 1);
    // What the closed sheet reports afterwards finds nobody waiting.
    report(AppleAuthorizationController::Credential{true, tokenBytes("late")});
    // Runs any handler the late report posted, after the task has already finished.
    ctx.poll();
}

TEST_F(AppleSignInTest, OnLinuxTheNativeSheetFailsAtOnceWithNotHandled) {
    // Uses this build's real controller instead of the fake: it fails with 1003 without showing a
    // sheet, so no presented step is needed.
    auto task = runtime::Task<std::string>::spawn(
        ctx.get_executor(),
        AppleSignIn::authorize(ctx.get_executor(), &vellicor::NoNativeAppleController::make, "nonce", false));
    EXPECT_EQ(std::get<VellicorError>(finish(task)), VellicorError("signin_failed", 0, 1003));
}

}  // namespace
