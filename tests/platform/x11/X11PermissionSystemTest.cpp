/*
 * Checks X11PermissionSystem's probe, and the status HostPermissions publishes from it, on test
 * desktops with and without a window manager, without a reachable display, and under Wayland
 * environment values. checkedStatus builds a fresh HostPermissions on its own io_context for each
 * check and awaits one verify. A reachable display without a listing fails only the screen, while
 * an unreachable display or a Wayland session refuses it as not granted. The last tests cover the
 * settings opener and DesktopSettings' search for an installed program.
 */
#include "platform/x11/X11PermissionSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/HostL10n.h"
#include "host/shell/HostPermissions.h"
#include "platform/xdg/DesktopSettings.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "support/common/Await.h"
#include "support/x11/X11Desktop.h"
#include "support/x11/X11TestClient.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using Kind = quillon::HostScreenAccess::Kind;

// The published status after one full check of `system`.
quillon::HostPermissionStatus checkedStatus(std::shared_ptr<X11PermissionSystem> system) {
    // A fresh context per call, so each check starts from no earlier state; the verify may take up
    // to 20 s.
    asio::io_context ctx;
    auto permissions = quillon::HostPermissions::create(system, ctx.get_executor());
    testsupport::await(ctx, permissions->verify(), 20s);
    return permissions->status().get();
}

TEST(X11PermissionSystemTest, ADesktopWithAWindowManagerGrantsScreenAndInput) {
    quillon::testing::X11Desktop desktop;
    // The window manager lists its clients once it manages one.
    quillon::testing::X11TestClient client(desktop.display());
    client.open("editor", "Editor", 10, 10, 200, 150, "#336699");
    runtime::BlockingPool pool(1);
    // Options carry the display, the blocking pool and an empty settings opener.
    auto system = std::make_shared<X11PermissionSystem>(X11PermissionSystem::Options{desktop.display(), &pool, {}});
    const auto found = system->probe();
    EXPECT_TRUE(found.reachable);
    EXPECT_TRUE(found.canCapture());
    EXPECT_TRUE(found.xtest);
    // An empty reason means the screen is not refused.
    EXPECT_EQ(system->screenRefusalReason(), "");

    const auto status = checkedStatus(system);
    EXPECT_EQ(status.screen.kind, Kind::ready) << status.screen.text;
    EXPECT_TRUE(status.accessibility);
    EXPECT_TRUE(status.ready());
}

TEST(X11PermissionSystemTest, WithoutAWindowListingTheScreenCheckFails) {
    quillon::testing::X11Desktop desktop({.windowManager = false});
    runtime::BlockingPool pool(1);
    auto system = std::make_shared<X11PermissionSystem>(X11PermissionSystem::Options{desktop.display(), &pool, {}});
    const auto status = checkedStatus(system);
    // Without the stacking list, the screen check fails while input access stays granted.
    EXPECT_EQ(status.screen.kind, Kind::failed);
    EXPECT_FALSE(status.screen.text.empty());
    EXPECT_TRUE(status.accessibility);
    EXPECT_FALSE(status.ready());
}

TEST(X11PermissionSystemTest, WithoutAnX11DisplayNothingIsGrantedAndTheReasonSaysSo) {
    // A display number no server listens on stands for a session without X11.
    auto system = std::make_shared<X11PermissionSystem>(X11PermissionSystem::Options{":65001", nullptr, {}});
    EXPECT_FALSE(system->probe().reachable);
    EXPECT_FALSE(system->screenPreflight());
    EXPECT_FALSE(system->accessibilityTrusted());
    // The reason is read through the bundle's localized table, so the comparison follows the
    // current language.
    const auto reason = runtime::Bundle::main().localizedString(X11PermissionSystem::needsX11Text, HostL10n::kTable);
    EXPECT_EQ(system->screenRefusalReason(), reason);

    const auto status = checkedStatus(system);
    // The screen is not granted with that reason, rather than failed.
    EXPECT_EQ(status.screen, quillon::HostScreenAccess::notGranted(reason));
    EXPECT_FALSE(status.accessibility);
    asio::io_context ctx;
    // Requesting the screen resolves to false as well.
    EXPECT_FALSE(testsupport::await(ctx, system->requestScreen(), 5s)) << "asking grants nothing either";
}

// A Wayland session's XWayland offers every extension, but only X11 clients' windows live there:
// the session's environment decides before the display does.
TEST(X11PermissionSystemTest, AWaylandSessionRefusesTheScreenWithTheX11SessionReason) {
    quillon::testing::X11Desktop desktop;
    quillon::testing::X11TestClient client(desktop.display());
    client.open("editor", "Editor", 10, 10, 200, 150, "#336699");
    runtime::BlockingPool pool(1);
    const auto reason = runtime::Bundle::main().localizedString(X11PermissionSystem::needsX11Text, HostL10n::kTable);
    struct Case {
        const char* label;
        std::map<std::string, std::string> environment;
        bool wayland;
    };
    // Either variable alone marks a Wayland session, while an empty WAYLAND_DISPLAY counts as
    // unset.
    const std::vector<Case> cases = {
        {"session type", {{"XDG_SESSION_TYPE", "wayland"}}, true},
        {"wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {"both", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
        {"x11 session", {{"XDG_SESSION_TYPE", "x11"}}, false},
        {"empty wayland display", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}, false},
        {"nothing said", {}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        X11PermissionSystem::Options options{desktop.display(), &pool, {}};
        // Unset names give nullptr; set ones give a pointer into the row's map, which lives as
        // long as `cases`, past each system built from it.
        options.environment = [environment = &row.environment](const char* name) -> const char* {
            const auto found = environment->find(name);
            return found == environment->end() ? nullptr : found->second.c_str();
        };
        auto system = std::make_shared<X11PermissionSystem>(std::move(options));
        EXPECT_EQ(system->waylandSession(), row.wayland);
        const auto status = checkedStatus(system);
        if (row.wayland) {
            EXPECT_EQ(status.screen, quillon::HostScreenAccess::notGranted(reason));
            asio::io_context ctx;
            EXPECT_FALSE(testsupport::await(ctx, system->requestScreen(), 5s)) << "asking grants nothing either";
        } else {
            EXPECT_EQ(status.screen.kind, Kind::ready) << status.screen.text;
        }
    }
}

// The listing's failure is shown in the guide as it is, so it comes in the reader's language.
TEST(X11PermissionSystemTest, AListingFailureIsToldInTheReadersLanguage) {
    quillon::testing::X11Desktop desktop({.windowManager = false});
    runtime::BlockingPool pool(1);
    // Each language's expected text is compared whole, including the property name it quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ja_JP.UTF-8",
         "ウィンドウマネージャーが管理中のウィンドウの一覧（_NET_CLIENT_LIST_STACKING）を公開していません。"},
        {"en_US.UTF-8", "The window manager publishes no list of the windows it manages (_NET_CLIENT_LIST_STACKING)."},
    };
    for (const auto& [language, text] : cases) {
        SCOPED_TRACE(language);
        // LANG is set only for this scope, so each case reads the text in its own language.
        testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANG", language}});
        env.useStagedResources();
        auto system = std::make_shared<X11PermissionSystem>(X11PermissionSystem::Options{desktop.display(), &pool, {}});
        const auto status = checkedStatus(system);
        EXPECT_EQ(status.screen, quillon::HostScreenAccess::failed(text));
    }
}

TEST(X11PermissionSystemTest, SettingsOpenThroughTheGivenOpenerElseReportFailure) {
    std::vector<quillon::HostPermissionTarget> asked;
    // The opener records the target and reports success; an unreachable display does not stop it
    // from being used.
    X11PermissionSystem with({":65001", nullptr, [&](quillon::HostPermissionTarget target) {
                                  asked.push_back(target);
                                  return true;
                              }});
    EXPECT_TRUE(with.open(quillon::HostPermissionTarget::screen));
    EXPECT_EQ(asked, std::vector{quillon::HostPermissionTarget::screen});
    X11PermissionSystem without({":65001", nullptr, {}});
    // With no opener, opening reports failure.
    EXPECT_FALSE(without.open(quillon::HostPermissionTarget::accessibility));
}

TEST(X11PermissionSystemTest, DesktopSettingsStartsTheFirstInstalledProgram) {
    using Program = DesktopSettings::Program;
    // A path that does not exist is not located, so opening fails.
    DesktopSettings none(std::vector<Program>{{"/nonexistent/settings", {}, {}}});
    EXPECT_FALSE(none.locate());
    EXPECT_FALSE(none.open(DesktopSettings::Pane::privacy));

    // The missing path is skipped and /bin/true, the first program that exists, is chosen and
    // opened.
    DesktopSettings some(std::vector<Program>{{"/nonexistent/settings", {}, {}}, {"/bin/true", {"privacy"}, {"access"}}});
    ASSERT_TRUE(some.locate());
    EXPECT_EQ(some.locate()->path, "/bin/true");
    EXPECT_TRUE(some.open(DesktopSettings::Pane::accessibility));
}

}  // namespace
}  // namespace quillon::platform
