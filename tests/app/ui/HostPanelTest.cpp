/*
 * Tests HostPanel, the window that chooses one screen (permission guide, key check, admitted,
 * join, or none) from permission, credential and login state, and offers start and stop, sign-out,
 * the setup guide and rechecks. PanelControllerState supplies the observables the panel watches
 * and records each action as a count, or as a stored completion for sign-out, which the test calls
 * later with an error or null. The fixture builds the permissions and join models on the UiMain
 * executor; makePanel shows the panel at a fixed size with hooks that count quits and guide loads.
 * checkPermissions sets the fake system and waits for the asynchronous check to finish before any
 * assertion.
 */
#include "app/ui/HostPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDialog>
#include <QLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "UiTestSupport.h"
#include "app/ui/UiText.h"
#include "host/core/HostFailure.h"
#include "host/shell/SetupGuideResource.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "support/login/FakeHostLoginService.h"
#include "support/shell/FakePermissionSystem.h"

namespace quillon::app {
namespace {

using CredentialState = HostPanelController::CredentialState;
using Screen = HostPanel::Screen;
using testing::click;
using testing::labelText;
using testing::runUntil;
using testing::shown;

// The controller's side of the panel: its observable values and a record of the actions.
struct PanelControllerState {
    runtime::Observable<std::string> status{std::string("待機中")};
    runtime::Observable<CredentialState> credential{CredentialState::ready};
    runtime::Observable<HostLoginState> login{HostLoginState::admitted};
    runtime::Observable<bool> listening{false};
    runtime::Observable<std::optional<std::string>> title;
    // When set, the listen callback counts the attempt and then rethrows this, so the panel's
    // error line can be driven.
    std::exception_ptr listenError;
    int listens = 0;
    int stops = 0;
    int audioRechecks = 0;
    // Each sign-out leaves its completion here, so the sign-out stays pending until the test calls
    // it, with an exception_ptr for a failure.
    std::vector<std::function<void(std::exception_ptr)>> signOuts;

    // Arguments follow the controller's order: five observables, then listen, stop, sign-out and
    // audio recheck; all capture this, so state must outlive the panel.
    HostPanelController binding() {
        return HostPanelController{
            status,
            credential,
            login,
            listening,
            title,
            [this] {
                ++listens;
                if (listenError) std::rethrow_exception(listenError);
            },
            [this] { ++stops; },
            [this](std::function<void(std::exception_ptr)> done) { signOuts.push_back(std::move(done)); },
            [this] { ++audioRechecks; },
        };
    }
};

class HostPanelTest : public ::testing::Test {
protected:
    // Both bind to main's executor; main is declared first, so it is destroyed after them.
    HostPanelTest() {
        permissions = HostPermissions::create(system, main.executor());
        join = HostJoinModel::create(login, nullptr, main.executor());
    }

    // The panel goes first and settling runs what its teardown queued, while the models and main
    // still exist.
    ~HostPanelTest() override {
        panel.reset();
        testing::settleUi();
    }

    // `googleSignIn` decides what the join screen offers and is the flag the panel hands back to
    // the guide loader.
    void makePanel(bool googleSignIn = true) {
        panel = std::make_unique<HostPanel>(
            state.binding(), permissions, join, "dev.brenvik.quillon.signin", "/opt/quillon/bin/quillon-host",
            HostPanel::Hooks{[this] { ++quits; }, [this](bool google) { return loadGuide(google); }, [] {},
                             googleSignIn});
        // A fixed size keeps the layouts the same from run to run; the QR test shrinks the window
        // afterwards.
        panel->resize(480, 900);
        panel->show();
        testing::settleUi();
    }

    // Records every call and its flag; with guideError set it throws, so the panel must show the
    // message instead of a sheet.
    std::string loadGuide(bool googleSignIn) {
        ++guideLoads;
        guideSignIns.push_back(googleSignIn);
        if (guideError) throw std::runtime_error(*guideError);
        return guideText(googleSignIn);
    }

    // preflight stands for screen access and trusted for input; refresh starts a new check, and
    // runUntil waits until it is no longer checking.
    void checkPermissions(bool screen, bool input) {
        system->preflight = screen;
        system->trusted = input;
        permissions->refresh();
        ASSERT_TRUE(runUntil([&] { return !permissions->status().get().checking; }));
        testing::settleUi();
    }

    testing::UiMain main;
    std::shared_ptr<quillon::testing::FakePermissionSystem> system =
        std::make_shared<quillon::testing::FakePermissionSystem>();
    std::shared_ptr<quillon::testing::FakeHostLoginService> login =
        std::make_shared<quillon::testing::FakeHostLoginService>();
    std::shared_ptr<HostPermissions> permissions;
    std::shared_ptr<HostJoinModel> join;
    PanelControllerState state;
    std::unique_ptr<HostPanel> panel;
    int quits = 0;
    int guideLoads = 0;
    std::vector<bool> guideSignIns;
    // The default guide text, which the setup-guide test compares with the sheet's text.
    std::function<std::string(bool)> guideText = [](bool) { return std::string("1. Install\n2. Allow"); };
    std::optional<std::string> guideError;
};

TEST(HostPanelScreenTest, TheFirstMatchingRowChoosesTheScreen) {
    // The third field marks a check still in progress; stillChecking still picks the key-check
    // screen once the credential is checking.
    const HostPermissionStatus ready{HostScreenAccess::ready(), true, false};
    const HostPermissionStatus noInput{HostScreenAccess::ready(), false, false};
    const HostPermissionStatus stillChecking{HostScreenAccess::ready(), true, true};
    struct Row {
        HostPermissionStatus permissions;
        CredentialState credential;
        HostLoginState login;
        Screen expected;
    };
    // Order matters: missing input shows the guide whatever the credential, a checking credential
    // comes next, failed and stopped show nothing, and an admitted login shows the admitted screen
    // even with a missing credential.
    const std::vector<Row> rows = {
        {noInput, CredentialState::ready, HostLoginState::admitted, Screen::permissionGuide},
        {HostPermissionStatus{}, CredentialState::checking, HostLoginState::signedOut, Screen::permissionGuide},
        {ready, CredentialState::checking, HostLoginState::admitted, Screen::checkingKey},
        {stillChecking, CredentialState::checking, HostLoginState::admitted, Screen::checkingKey},
        {ready, CredentialState::failed, HostLoginState::admitted, Screen::none},
        {ready, CredentialState::stopped, HostLoginState::notAdmitted, Screen::none},
        {ready, CredentialState::ready, HostLoginState::admitted, Screen::admitted},
        {ready, CredentialState::missing, HostLoginState::admitted, Screen::admitted},
        {ready, CredentialState::missing, HostLoginState::notAdmitted, Screen::join},
        {ready, CredentialState::ready, HostLoginState::signedOut, Screen::join},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(HostPanel::screenFor(rows[i].permissions, rows[i].credential, rows[i].login), rows[i].expected);
    }
}

TEST_F(HostPanelTest, MissingPermissionsShowTheGuideAndHideTheStatusLine) {
    makePanel();
    // Screen access granted, input not: the guide shows and the status line hides, while quit
    // stays reachable.
    checkPermissions(true, false);
    QWidget* root = panel.get();
    EXPECT_TRUE(shown(root, "permissionGuide"));
    EXPECT_FALSE(shown(root, "panelStatus"));
    EXPECT_FALSE(shown(root, "admittedView"));
    EXPECT_FALSE(shown(root, "joinView"));
    EXPECT_TRUE(shown(root, "panelQuit"));
    EXPECT_EQ(labelText(root, "panelTitle"), uiText("Quillon Mac Host").toStdString());
    // Starts expanded; the last test collapses it with the toggle.
    EXPECT_TRUE(shown(root, "panelAdditional")) << "the disclosure starts expanded";
}

TEST_F(HostPanelTest, EachCredentialAndLoginStateShowsItsScreen) {
    makePanel();
    checkPermissions(true, true);
    QWidget* root = panel.get();
    EXPECT_EQ(labelText(root, "panelStatus"), "待機中");
    EXPECT_TRUE(shown(root, "admittedView"));

    state.credential.set(CredentialState::checking);
    testing::settleUi();
    EXPECT_TRUE(shown(root, "panelCheckingKey"));
    EXPECT_EQ(labelText(root, "panelCheckingKeyLabel"), uiText("接続鍵を確認しています").toStdString());
    EXPECT_FALSE(shown(root, "admittedView"));

    state.credential.set(CredentialState::failed);
    testing::settleUi();
    // A failed credential shows none of the screens, only the quit button.
    for (const char* screen : {"panelCheckingKey", "admittedView", "joinView", "permissionGuide"}) {
        EXPECT_FALSE(shown(root, screen)) << screen;
    }
    EXPECT_TRUE(shown(root, "panelQuit"));

    state.credential.set(CredentialState::missing);
    // Both values change before settling, so the panel is judged only on the combined state:
    // missing and not admitted give the join screen.
    state.login.set(HostLoginState::notAdmitted);
    testing::settleUi();
    EXPECT_TRUE(shown(root, "joinView"));
    EXPECT_TRUE(shown(root, "joinSignOut"));
}

// The QR with the notes unfolded needs more room than the window's least size: the panel asks for
// its page's whole height, the QR keeps its place above the lines under it, and in a window
// shorter than the page the page scrolls.
TEST_F(HostPanelTest, ThePageAsksForItsRoomSoThatNothingIsDrawnOverTheQr) {
    makePanel();
    // Shrunk to a height below the page's own, so that the page must scroll.
    panel->resize(440, 530);
    checkPermissions(true, true);
    state.credential.set(CredentialState::missing);
    state.login.set(HostLoginState::signedOut);
    testing::settleUi();
    auto request = std::make_shared<quillon::testing::FakeHostJoinRequest>();
    // An expiry ten minutes ahead keeps the request current while the QR is shown.
    request->expiry = std::chrono::system_clock::now() + std::chrono::minutes(10);
    click(panel.get(), "joinSignInGoogle");
    ASSERT_TRUE(runUntil([&] { return login->pendingRequests.size() == 1; }));
    // Clicking sign-in makes the join model ask the fake login service; resuming that pending
    // request with the fake moves the phase to showing.
    login->pendingRequests[0].resume(std::shared_ptr<HostJoinRequest>(request));
    ASSERT_TRUE(runUntil([&] { return join->phase().get().kind == HostJoinModel::Phase::Kind::showing; }));
    testing::settleUi();

    auto* qr = shown<QLabel>(panel.get(), "joinQrImage");
    auto* expiry = shown<QLabel>(panel.get(), "joinExpiry");
    ASSERT_TRUE(qr && expiry);
    // Compares the QR's bottom edge with the expiry line's top edge, both mapped into panel
    // coordinates; runUntil allows the layout several passes to settle.
    const auto clear = [&] {
        return qr->mapTo(panel.get(), QPoint(0, qr->height())).y() <= expiry->mapTo(panel.get(), QPoint(0, 0)).y();
    };
    EXPECT_TRUE(runUntil(clear)) << "the QR ends at " << qr->mapTo(panel.get(), QPoint(0, qr->height())).y()
                                 << ", the expiry line starts at " << expiry->mapTo(panel.get(), QPoint(0, 0)).y();
    auto* page = panel->findChild<QWidget*>("panelPage");
    ASSERT_NE(page, nullptr);
    // The hint asks for more than the 530 given and at least the page layout's minimum; the width
    // hint is the larger of 440 and the layout's minimum width.
    EXPECT_GT(panel->sizeHint().height(), 530);
    EXPECT_GE(panel->sizeHint().height(), page->layout()->minimumSize().height());
    EXPECT_EQ(panel->sizeHint().width(), std::max(440, page->layout()->minimumSize().width()));
    EXPECT_EQ(panel->height(), 530);
    // The window keeps its 530 height, so the scroll area's vertical range must be above zero.
    EXPECT_GT(panel->findChild<QScrollArea*>("panelPageScroll")->verticalScrollBar()->maximum(), 0);

    // Ends the join and answers the request, so no reply is left pending at teardown.
    join->discard();
    request->reply.resume(false);
    testing::settleUi();
}

TEST_F(HostPanelTest, StartAndStopFollowListeningAndAFailedStartStaysRed) {
    makePanel();
    checkPermissions(true, true);
    QWidget* root = panel.get();
    state.listenError = std::make_exception_ptr(HostFailure::withMessage("KEYCHAIN_READ_FAILED", "no key", "detail"));
    click(root, "admittedStart");
    testing::settleUi();
    // The error line shows the failure's message, not its detail.
    EXPECT_EQ(labelText(root, "panelError"), "no key");

    state.listenError = nullptr;
    click(root, "admittedStart");
    testing::settleUi();
    EXPECT_EQ(labelText(root, "panelError"), "no key") << "a later successful start keeps the line";

    // While listening, the start button hides and the stop button counts one stop.
    state.listening.set(true);
    testing::settleUi();
    EXPECT_FALSE(shown(root, "admittedStart"));
    click(root, "admittedStop");
    EXPECT_EQ(state.stops, 1);

    // A successful setup-guide load clears the line.
    click(root, "panelShowGuide");
    testing::settleUi();
    EXPECT_FALSE(shown(root, "panelError"));
}

TEST_F(HostPanelTest, TheStreamingLineFollowsTheSelectedWindow) {
    makePanel();
    checkPermissions(true, true);
    EXPECT_FALSE(shown(panel.get(), "admittedStreaming"));
    state.title.set(std::string("Editor"));
    testing::settleUi();
    // The line is built with uiFormat from the %@ template and the window title; a nullopt title
    // hides it again.
    EXPECT_EQ(labelText(panel.get(), "admittedStreaming"), uiFormat("配信中: %@", "Editor").toStdString());
    state.title.set(std::nullopt);
    testing::settleUi();
    EXPECT_FALSE(shown(panel.get(), "admittedStreaming"));
}

TEST_F(HostPanelTest, TheSetupGuideOpensAfreshAndAFailedLoadOpensNothing) {
    makePanel();
    click(panel.get(), "panelShowGuide");
    testing::settleUi();
    // A QPointer, so comparing it with the next sheet never uses a freed pointer; it turns null if
    // the first sheet is deleted.
    QPointer<QDialog> first = panel->setupGuideSheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->findChild<QPlainTextEdit*>("setupGuideText")->toPlainText(), "1. Install\n2. Allow");
    click(panel.get(), "panelShowGuide");
    testing::settleUi();
    EXPECT_TRUE(panel->setupGuideSheet());
    // Each request opens a fresh sheet rather than raising the old one.
    EXPECT_NE(panel->setupGuideSheet(), first.data());

    click(panel->setupGuideSheet(), "setupGuideClose");
    testing::settleUi();
    // Closing may delete the sheet or only hide it; either passes.
    EXPECT_TRUE(!panel->setupGuideSheet() || !panel->setupGuideSheet()->isVisible());

    guideError = "同梱の導入手順を読み取れませんでした。";
    click(panel.get(), "panelShowGuide");
    testing::settleUi();
    // A load that throws shows its message in the error line, and no sheet becomes visible.
    EXPECT_EQ(labelText(panel.get(), "panelError"), *guideError);
    EXPECT_TRUE(!panel->setupGuideSheet() || !panel->setupGuideSheet()->isVisible());
}

// One flag decides both what the join screen offers and which guide the panel asks for, so
// that the guide never names a sign-in the join screen does not offer.
TEST_F(HostPanelTest, TheGuideIsAskedForAsTheBuildOffersSignIn) {
    testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANGUAGE", "en_US"}});
    // English resources, so that the check for the word Google below runs against real guide text.
    env.useStagedResources();
    // What the application's hook returns.
    guideText = [](bool googleSignIn) { return SetupGuideResource::presentForUser(googleSignIn).text; };
    for (const bool googleSignIn : {true, false}) {
        SCOPED_TRACE(googleSignIn ? "with Google" : "Apple alone");
        panel.reset();
        testing::settleUi();
        // Cleared so that it holds only this panel's request.
        guideSignIns.clear();
        makePanel(googleSignIn);
        click(panel.get(), "panelShowGuide");
        testing::settleUi();
        EXPECT_EQ(guideSignIns, std::vector<bool>{googleSignIn});
        ASSERT_TRUE(panel->setupGuideSheet());
        const auto shown =
            panel->setupGuideSheet()->findChild<QPlainTextEdit*>("setupGuideText")->toPlainText().toStdString();
        // The guide mentions Google exactly when the build offers that sign-in.
        EXPECT_EQ(shown.find("Google") != std::string::npos, googleSignIn) << shown;
    }
}

TEST_F(HostPanelTest, SignOutAsksFirstAndShowsAFailure) {
    makePanel();
    checkPermissions(true, true);
    click(panel.get(), "admittedSignOut");
    testing::settleUi();
    ASSERT_TRUE(panel->signOutConfirmation());
    click(panel->signOutConfirmation(), "signOutCancel");
    testing::settleUi();
    // Cancelling the confirmation starts no sign-out.
    EXPECT_TRUE(state.signOuts.empty());

    click(panel.get(), "admittedSignOut");
    testing::settleUi();
    ASSERT_TRUE(panel->signOutConfirmation());
    EXPECT_EQ(panel->signOutConfirmation()->text(), uiText("サインアウトしますか？"));
    click(panel->signOutConfirmation(), "signOutConfirm");
    testing::settleUi();
    ASSERT_EQ(state.signOuts.size(), 1u);
    // Completing the stored sign-out with a failure shows its message in the error line.
    state.signOuts[0](std::make_exception_ptr(HostFailure::withMessage("CAPTURE_STOP_FAILED", "cannot stop", "")));
    testing::settleUi();
    EXPECT_EQ(labelText(panel.get(), "panelError"), "cannot stop");
}

TEST_F(HostPanelTest, AudioRechecksAndThePermissionRecheck) {
    makePanel();
    checkPermissions(true, true);
    click(panel.get(), "panelCheckAudio");
    EXPECT_EQ(state.audioRechecks, 1);
    // The fake counts permission checks; the recheck runs asynchronously, hence the wait for one
    // more call.
    const int before = system->effectiveCalls;
    click(panel.get(), "admittedRecheck");
    // The admitted screen's recheck also rechecks audio, so the count reaches two.
    EXPECT_EQ(state.audioRechecks, 2);
    ASSERT_TRUE(runUntil([&] { return system->effectiveCalls == before + 1; }));

    auto& toggle = testing::require<QToolButton>(panel.get(), "panelAdditionalToggle");
    toggle.click();
    testing::settleUi();
    // The toggle collapses the disclosure that started expanded.
    EXPECT_FALSE(shown(panel.get(), "panelAdditional"));
    click(panel.get(), "panelQuit");
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace quillon::app
