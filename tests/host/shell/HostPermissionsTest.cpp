/*
 * Tests HostPermissions, which checks screen access and accessibility trust through a
 * FakePermissionSystem and publishes a HostPermissionStatus as an observable value. It also
 * reports readiness changes through onReadyChanged and keeps a settings-visited flag and an action
 * error. All asynchronous work runs on one io_context: verify and the request calls are awaited on
 * it, and refresh is driven with runUntil. The fake can hold its real-listing check
 * (holdEffective), so tests can overlap checks and finish them out of order.
 */
#include "host/shell/HostPermissions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "support/common/Await.h"
#include "support/shell/FakePermissionSystem.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Kind = HostScreenAccess::Kind;
using testing::FakePermissionSystem;

class HostPermissionsTest : public ::testing::Test {
protected:
    HostPermissionsTest() {
        permissions = HostPermissions::create(system, ctx.get_executor());
        // Records each readiness value handed to the callback; the edges test shows it fires only
        // when readiness changes.
        permissions->onReadyChanged = [this](bool ready) { edges.push_back(ready); };
    }

    ~HostPermissionsTest() override {
        // Checks still held end, so that no task outlives the test.
        for (auto& pending : system->pendingEffective) pending.resume();
        // The predicate never holds, so the context runs the whole 5ms and the resumed checks get
        // to finish before ctx is destroyed.
        testsupport::runUntil(ctx, [] { return false; }, 5ms);
    }

    void verify() { testsupport::await(ctx, permissions->verify(), 5s); }
    const HostPermissionStatus& status() const { return permissions->status().get(); }

    asio::io_context ctx;
    std::shared_ptr<FakePermissionSystem> system = std::make_shared<FakePermissionSystem>();
    std::shared_ptr<HostPermissions> permissions;
    std::vector<bool> edges;
};

TEST_F(HostPermissionsTest, StartsUncheckedUntrustedAndChecking) {
    EXPECT_EQ(status().screen.kind, Kind::unchecked);
    EXPECT_FALSE(status().accessibility);
    EXPECT_TRUE(status().checking);
    EXPECT_FALSE(status().ready());
    EXPECT_FALSE(permissions->screenSettingsVisited().get());
    EXPECT_FALSE(permissions->actionError().get());
}

// One row of the screen table: what the preflight reports, whether the request is answered with a
// grant, and what the real listing throws, together with the access the status should end in.
struct ScreenCase {
    const char* name;
    bool preflight;
    bool requested;  // the last request was answered with a grant
    std::exception_ptr effectiveError;
    HostScreenAccess expected;
};

TEST_F(HostPermissionsTest, ScreenStateFollowsPreflightRequestAndRealListing) {
    // A grant without a passing preflight gives restartRequired, and so does a passing preflight
    // whose listing throws HostScreenDeclined. Any other listing error becomes failed with its
    // message. The rows run in turn on the same permissions object.
    const std::vector<ScreenCase> cases = {
        {"refused", false, false, nullptr, HostScreenAccess::notGranted()},
        {"granted but unusable", false, true, nullptr, HostScreenAccess::restartRequired()},
        {"ready", true, false, nullptr, HostScreenAccess::ready()},
        {"declined", true, false, std::make_exception_ptr(HostScreenDeclined("declined")),
         HostScreenAccess::restartRequired()},
        {"listing failed", true, false, std::make_exception_ptr(std::runtime_error("no client list")),
         HostScreenAccess::failed("no client list")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system->preflight = c.preflight;
        system->requestAnswer = c.requested;
        system->effectiveError = c.effectiveError;
        // The request is awaited to completion, which is why checking is expected false after
        // every row.
        testsupport::await(ctx, permissions->requestScreen(), 5s);
        EXPECT_EQ(permissions->requestedScreen(), c.requested);
        EXPECT_EQ(status().screen, c.expected);
        EXPECT_FALSE(status().checking);
    }
}

TEST_F(HostPermissionsTest, RefusalCarriesTheSystemsReason) {
    system->preflight = false;
    system->refusalReason = "an X11 session is needed";
    verify();
    EXPECT_EQ(status().screen, HostScreenAccess::notGranted("an X11 session is needed"));
    EXPECT_EQ(system->effectiveCalls, 0) << "no real request without the preflight";
}

TEST_F(HostPermissionsTest, OnlyReadinessEdgesAreReported) {
    verify();  // both granted: the first check reports true
    verify();  // unchanged
    system->trusted = false;
    verify();
    verify();
    system->trusted = true;
    verify();
    // Five verifies give three edges: true at the first check, false when trust is withdrawn, and
    // true when it returns. The repeated verifies add nothing.
    EXPECT_EQ(edges, (std::vector<bool>{true, false, true}));
}

TEST_F(HostPermissionsTest, OnlyTheNewestOfOverlappingChecksPublishes) {
    system->holdEffective = true;
    // With holdEffective set, the fake parks each real-listing check in pendingEffective, so two
    // refreshes leave two checks waiting to be resumed.
    permissions->refresh();
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return system->pendingEffective.size() == 1; }, 5s));
    system->trusted = false;
    permissions->refresh();
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return system->pendingEffective.size() == 2; }, 5s));
    EXPECT_TRUE(status().checking);

    // The newer check finishes first and publishes; the older one's result is dropped.
    system->pendingEffective[1].resume();
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return !status().checking; }, 5s));
    EXPECT_FALSE(status().accessibility);
    int published = 0;
    // The observer is attached only after the newer result has published, so any later
    // publication, such as the older check's, would raise published.
    auto watch = permissions->status().observe([&](const HostPermissionStatus&) { ++published; });
    system->pendingEffective[0].resume();
    // The predicate never holds, so the full 20ms runs, which gives the stale check time to
    // publish if it were going to.
    testsupport::runUntil(ctx, [] { return false; }, 20ms);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(status().accessibility);
    EXPECT_TRUE(edges.empty());
}

TEST_F(HostPermissionsTest, AnOvertakenCheckLeavesCheckingSetUntilANewerOnePublishes) {
    verify();
    system->holdEffective = true;
    // A verify has already completed, so a held refresh shows checking set while the earlier
    // screen result stays visible.
    permissions->refresh();
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return system->pendingEffective.size() == 1; }, 5s));
    EXPECT_TRUE(status().checking);
    EXPECT_EQ(status().screen.kind, Kind::ready) << "the other fields keep their values meanwhile";
}

TEST_F(HostPermissionsTest, AccessibilityRequestPromptsThenChecks) {
    system->trusted = false;
    verify();
    system->trusted = true;
    testsupport::await(ctx, permissions->requestAccessibility(), 5s);
    // One prompt only. The status shows the fake's trust afterwards because the request checks
    // again after prompting.
    EXPECT_EQ(system->accessibilityPrompts, 1);
    EXPECT_TRUE(status().accessibility);
}

TEST_F(HostPermissionsTest, SettingsPanes) {
    permissions->openSettings(HostPermissionTarget::accessibility);
    EXPECT_FALSE(permissions->screenSettingsVisited().get());
    // opened records each pane in order; only the screen pane sets screenSettingsVisited.
    permissions->openSettings(HostPermissionTarget::screen);
    EXPECT_TRUE(permissions->screenSettingsVisited().get());
    EXPECT_EQ(system->opened, (std::vector{HostPermissionTarget::accessibility, HostPermissionTarget::screen}));
    EXPECT_FALSE(permissions->actionError().get());

    // With opens false, the fake refuses to open a pane, and the refusal sets a non-empty
    // actionError.
    system->opens = false;
    permissions->openSettings(HostPermissionTarget::accessibility);
    ASSERT_TRUE(permissions->actionError().get());
    EXPECT_FALSE(permissions->actionError().get()->empty());
    EXPECT_TRUE(permissions->screenSettingsVisited().get()) << "once visited, always visited";

    // The next action clears the error.
    system->opens = true;
    testsupport::await(ctx, permissions->requestAccessibility(), 5s);
    EXPECT_FALSE(permissions->actionError().get());
}

}  // namespace
}  // namespace quillon
