/*
 * Tests a PermissionGuideView over HostPermissions backed by a FakePermissionSystem. The fixture
 * builds and shows the view, and check() refreshes and waits for the status. Each test sets fields
 * on the fake, clicks buttons by object name and reads labels through the UiTestSupport helpers.
 * Those helpers throw when the named control is hidden, so reading or clicking a control also
 * asserts that it is shown. The pure mappings screenStatus and restartNoteShown are also checked
 * directly, with no widget.
 */
#include "app/ui/PermissionGuideView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "UiTestSupport.h"
#include "app/ui/UiText.h"
#include "support/shell/FakePermissionSystem.h"

namespace quillon::app {
namespace {

using testing::click;
using testing::labelText;
using testing::runUntil;
using testing::shown;

class PermissionGuideViewTest : public ::testing::Test {
protected:
    // HostPermissions is created in the body because it needs the system and the main executor,
    // both members built earlier. Showing and settling lays the view out, so geometry tests read
    // real positions. The quit callback only counts its calls.
    PermissionGuideViewTest() {
        permissions = HostPermissions::create(system, main.executor());
        view = std::make_unique<PermissionGuideView>(permissions, "/opt/quillon/bin/quillon-host", [this] { ++quits; });
        view->resize(480, 900);
        view->show();
        testing::settleUi();
    }

    // refresh runs asynchronously on the main executor. runUntil pumps the event loop until
    // checking clears, within its 10-second default. settleUi then lets the view redraw from the
    // new status.
    void check() {
        permissions->refresh();
        ASSERT_TRUE(runUntil([&] { return !permissions->status().get().checking; }));
        testing::settleUi();
    }

    testing::UiMain main;
    std::shared_ptr<quillon::testing::FakePermissionSystem> system =
        std::make_shared<quillon::testing::FakePermissionSystem>();
    std::shared_ptr<HostPermissions> permissions;
    std::unique_ptr<PermissionGuideView> view;
    // Incremented by the quit callback; a test expects exactly 1 after one click.
    int quits = 0;
};

// With no refresh yet, the check is still in progress, so recheck stays disabled. The request
// buttons are enabled regardless.
TEST_F(PermissionGuideViewTest, BeforeTheFirstCheckShowsProgressAndNothingGranted) {
    QWidget* root = view.get();
    EXPECT_TRUE(shown(root, "guideChecking"));
    EXPECT_EQ(labelText(root, "guideScreenStatus"), uiText("確認前").toStdString());
    EXPECT_EQ(labelText(root, "guideAccessibilityStatus"), uiText("このアプリでは未許可").toStdString());
    EXPECT_FALSE(testing::require<QPushButton>(root, "guideRecheck").isEnabled());
    EXPECT_FALSE(shown(root, "guideRestartNote"));
    EXPECT_FALSE(shown(root, "guideQuit"));
    EXPECT_FALSE(shown(root, "guideActionError"));
    EXPECT_TRUE(testing::require<QPushButton>(root, "guideRequestScreen").isEnabled()) << "requests stay enabled";
    EXPECT_EQ(labelText(root, "guideLocation"),
              uiFormat("設定するアプリ: %@", "/opt/quillon/bin/quillon-host").toStdString());
    // The host path must be selectable by mouse, not only displayed.
    EXPECT_TRUE(testing::require<QLabel>(root, "guideLocation").textInteractionFlags() & Qt::TextSelectableByMouse);
}

// One row per screen state. visited means the screen settings were opened, and restartNote is
// whether the note should then show.
struct GuideCase {
    const char* name;
    HostScreenAccess access;
    bool visited;
    std::string status;
    bool restartNote;
};

// The note shows for restartRequired even when not visited. For notGranted and failed it shows
// only after a visit. For unchecked and ready it does not show in the rows given.
TEST_F(PermissionGuideViewTest, ScreenStatusLineAndRestartNoteFollowTheState) {
    const std::vector<GuideCase> cases = {
        {"unchecked", HostScreenAccess::unchecked(), false, uiText("確認前").toStdString(), false},
        {"not granted", HostScreenAccess::notGranted(), false, uiText("このアプリでは未許可").toStdString(), false},
        {"not granted after the settings", HostScreenAccess::notGranted(), true,
         uiText("このアプリでは未許可").toStdString(), true},
        {"restart", HostScreenAccess::restartRequired(), false,
         uiText("このアプリの画面収録はまだ利用できません").toStdString(), true},
        {"ready after the settings", HostScreenAccess::ready(), true, uiText("このアプリで利用可能").toStdString(), false},
        {"failed", HostScreenAccess::failed("boom"), false,
         uiFormat("画面収録を確認できませんでした: %@", "boom").toStdString(), false},
        {"failed after the settings", HostScreenAccess::failed("boom"), true,
         uiFormat("画面収録を確認できませんでした: %@", "boom").toStdString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PermissionGuideView::screenStatus(c.access).toStdString(), c.status);
        EXPECT_EQ(PermissionGuideView::restartNoteShown(c.access, c.visited), c.restartNote);
    }
}

// The exception's own message is placed into the status line through uiFormat's %@ slot.
TEST_F(PermissionGuideViewTest, AFailedCheckShowsTheErrorsOwnDescription) {
    system->effectiveError = std::make_exception_ptr(std::runtime_error("the window manager lists no windows"));
    check();
    EXPECT_EQ(labelText(view.get(), "guideScreenStatus"),
              uiFormat("画面収録を確認できませんでした: %@", "the window manager lists no windows").toStdString());
    EXPECT_FALSE(shown(view.get(), "guideChecking"));
    EXPECT_TRUE(testing::require<QPushButton>(view.get(), "guideRecheck").isEnabled());
}

// The reason label shows while refusalReason is non-empty and hides once it is cleared and
// rechecked.
TEST_F(PermissionGuideViewTest, TheRefusalReasonShowsUnderTheStatus) {
    system->preflight = false;
    system->refusalReason = "needs X11";
    check();
    EXPECT_EQ(labelText(view.get(), "guideScreenReason"), "needs X11");
    system->refusalReason.clear();
    check();
    EXPECT_FALSE(shown(view.get(), "guideScreenReason"));
}

// Opening the accessibility settings does not count as a visit. Opening the screen settings with
// screen access not granted brings the note and its quit button, whose click runs the callback
// once.
TEST_F(PermissionGuideViewTest, OpeningScreenSettingsBringsTheRestartNoteAndItsQuit) {
    system->preflight = false;
    check();
    click(view.get(), "guideOpenAccessibilitySettings");
    testing::settleUi();
    EXPECT_FALSE(shown(view.get(), "guideRestartNote"));
    click(view.get(), "guideOpenScreenSettings");
    testing::settleUi();
    EXPECT_TRUE(shown(view.get(), "guideRestartNote"));
    click(view.get(), "guideQuit");
    EXPECT_EQ(quits, 1);
}

// With opens false, opening the settings fails and shows settingsFailedText. Any later action
// clears it. Waiting on accessibilityPrompts confirms the request reached the system before the
// label is checked.
TEST_F(PermissionGuideViewTest, AFailedSettingsActionShowsItsErrorUntilTheNextAction) {
    system->opens = false;
    click(view.get(), "guideOpenScreenSettings");
    testing::settleUi();
    EXPECT_EQ(labelText(view.get(), "guideActionError"), uiText(HostPermissions::settingsFailedText).toStdString());
    system->opens = true;
    click(view.get(), "guideRequestAccessibility");
    ASSERT_TRUE(runUntil([&] { return system->accessibilityPrompts == 1; }));
    testing::settleUi();
    EXPECT_FALSE(shown(view.get(), "guideActionError"));
}

// A scroll view taller than the guide leaves the room under it: the blocks stay 12 points apart.
// The settings action's error reads as the captions around it do, in red.
TEST_F(PermissionGuideViewTest, TheBlocksKeepTheirSpacingAndTheActionErrorIsACaption) {
    // The failing action makes the error label visible; otherwise require would throw when
    // measuring the gap.
    system->opens = false;
    click(view.get(), "guideOpenScreenSettings");
    // Adding 400 to the height hint gives the layout spare room, so the gaps come from spacing
    // rather than stretching.
    view->resize(480, view->sizeHint().height() + 400);
    testing::settleUi();
    const auto gap = [&](const char* upper, const char* lower) {
        auto& above = testing::require<QLabel>(view.get(), upper);
        auto& below = testing::require<QLabel>(view.get(), lower);
        // QRect::bottom() is top + height - 1, hence the extra 1. Example: above at top 10, height
        // 20 has bottom 29; below at top 42 gives 42 - 29 - 1 = 12.
        return below.geometry().top() - above.geometry().bottom() - 1;
    };
    EXPECT_EQ(gap("guideTitle", "guideIntro"), 12);
    EXPECT_EQ(gap("guideIntro", "guideLocation"), 12);
    EXPECT_EQ(gap("guideActionError", "guideClosing"), 12);

    auto& error = testing::require<QLabel>(view.get(), "guideActionError");
    EXPECT_EQ(error.font().pointSizeF(), testing::require<QLabel>(view.get(), "guideLocation").font().pointSizeF());
    EXPECT_EQ(error.palette().color(QPalette::WindowText), QColor(Qt::red));
}

// The first check runs with the fake's defaults. With trusted false, recheck drops accessibility.
// A granted request while preflight is false yields restartRequired, which shows the note without
// any settings visit.
TEST_F(PermissionGuideViewTest, ButtonsReachThePermissions) {
    check();
    system->trusted = false;
    click(view.get(), "guideRecheck");
    ASSERT_TRUE(runUntil([&] { return !permissions->status().get().accessibility; }));
    system->requestAnswer = true;
    system->preflight = false;
    click(view.get(), "guideRequestScreen");
    ASSERT_TRUE(runUntil(
        [&] { return permissions->status().get().screen.kind == HostScreenAccess::Kind::restartRequired; }));
    testing::settleUi();
    EXPECT_TRUE(shown(view.get(), "guideRestartNote"));
}

}  // namespace
}  // namespace quillon::app
