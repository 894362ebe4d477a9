#include "app/ui/HostAppDelegate.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

#include "UiTestSupport.h"
#include "app/ui/UiText.h"
#include "host/core/HostFailure.h"
#include "host/shell/SetupGuideResource.h"
#include "runtime/OneShot.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "support/login/FakeHostLoginService.h"
#include "support/shell/FakePermissionSystem.h"

namespace quillon::app {
namespace {

using CredentialState = HostPanelController::CredentialState;
using Status = HostAppDelegate::LoginItem::Status;
using testing::runUntil;

// The controller as the application sees it: values the test sets, stops the test answers.
struct DelegateControllerState {
    runtime::Observable<std::string> status{std::string("待機中")};
    // Ready credentials and an admitted login are the state in which the first finished permission
    // check begins listening, which the launch test counts.
    runtime::Observable<CredentialState> credential{CredentialState::ready};
    runtime::Observable<HostLoginState> login{HostLoginState::admitted};
    runtime::Observable<bool> listening{false};
    runtime::Observable<std::optional<std::string>> title;
    bool owns = false;
    // When set, the listen callback counts the attempt and then rethrows this, so listens counts
    // failed attempts too and the delegate's alert path can be reached.
    std::exception_ptr listenError;
    int listens = 0;
    int restores = 0;
    // One entry per stop the delegate asks for, so its size counts stop requests; the test decides
    // each stop by resuming the matching entry.
    std::vector<runtime::OneShot<bool>> stops;

    // Appends a fresh OneShot and suspends until the test resumes it; the bool it is resumed with
    // becomes the stop's answer.
    static runtime::Awaitable<bool> stop(DelegateControllerState* self) {
        auto answer = self->stops.emplace_back();
        co_return co_await answer.wait();
    }

    // Captures this, so the state must outlive the delegate; the fixture declares state before
    // delegate, so delegate is destroyed first. Only listen does anything among the panel
    // callbacks; stop, sign-out and audio recheck are no-ops here.
    HostAppDelegate::Controller binding() {
        return HostAppDelegate::Controller{
            HostPanelController{status, credential, login, listening, title,
                                [this] {
                                    ++listens;
                                    if (listenError) std::rethrow_exception(listenError);
                                },
                                [] {}, [](std::function<void(std::exception_ptr)>) {}, [] {}},
            [this] { return owns; },
            [this] { return stop(this); },
            [this] { ++restores; },
        };
    }
};

class HostAppDelegateTest : public ::testing::Test {
protected:
    // `tray` false builds the delegate without a tray icon, where closing the panel asks to quit.
    void makeDelegate(bool tray = true) {
        HostAppDelegate::LoginItem item{
            [this] { return loginStatus; },
            [this](bool enable) {
                registrations.push_back(enable);
                // Throwing before the status changes leaves loginStatus as it was, so a failed
                // registration never flips the entry's mark.
                if (registerError) throw std::runtime_error(*registerError);
                // Enabling lands in afterRegister, so a test can make a registration end up
                // needing approval; disabling always lands in disabled.
                loginStatus = enable ? afterRegister : Status::disabled;
            },
            [this] { ++defaultsApplied; },
            [this] { ++approvalsOpened; },
        };
        // terminations counts the delegate's call to end the process; the last hook records each
        // true or false the delegate reports as a quit starts or is refused.
        HostAppDelegate::Options options{"dev.brenvik.quillon.signin",
                                         "/opt/quillon/bin/quillon-host",
                                         {},
                                         [this] { ++terminations; },
                                         tray,
                                         [this](bool quitting) { quittingChanges.push_back(quitting); }};
        delegate = std::make_unique<HostAppDelegate>(state.binding(), permissions, join, item, options,
                                                     main.executor());
        // start builds the menu, applies the login item's defaults and opens the panel; settling
        // runs the queued UI work so that tests see the result.
        delegate->start();
        testing::settleUi();
    }

    ~HostAppDelegateTest() override {
        // Each pending stop is resumed with true while the delegate still exists, and settling
        // runs what those resumptions queued before the delegate goes.
        for (auto& stop : state.stops) stop.resume(true);
        testing::settleUi();
        delegate.reset();
        testing::settleUi();
    }

    // The permission check runs asynchronously on the main executor; runUntil polls until checking
    // clears, then settling lets the delegate react to the result, such as by beginning to listen.
    void waitChecked() {
        ASSERT_TRUE(runUntil([&] { return !permissions->status().get().checking; }));
        testing::settleUi();
    }

    // findChild returns null for an unknown object name.
    QAction* entry(const char* name) { return delegate->menu()->findChild<QAction*>(name); }

    testing::UiMain main;
    std::shared_ptr<quillon::testing::FakePermissionSystem> system =
        std::make_shared<quillon::testing::FakePermissionSystem>();
    std::shared_ptr<quillon::testing::FakeHostLoginService> login =
        std::make_shared<quillon::testing::FakeHostLoginService>();
    // Uses system and main, which must be declared above, since members initialize in declaration
    // order.
    std::shared_ptr<HostPermissions> permissions = HostPermissions::create(system, main.executor());
    std::shared_ptr<HostJoinModel> join = HostJoinModel::create(login, nullptr, main.executor());
    DelegateControllerState state;
    std::unique_ptr<HostAppDelegate> delegate;
    Status loginStatus = Status::disabled;
    Status afterRegister = Status::enabled;
    std::optional<std::string> registerError;
    std::vector<bool> registrations;
    int defaultsApplied = 0;
    int approvalsOpened = 0;
    int terminations = 0;
    std::vector<bool> quittingChanges;
};

TEST_F(HostAppDelegateTest, LaunchBuildsTheMenuOpensThePanelAndBeginsAtReadiness) {
    makeDelegate();
    const auto actions = delegate->menu()->actions();
    // Six actions in order, the fifth a separator (its title left empty); titles go through
    // uiText, so the check holds under whatever language is in effect.
    ASSERT_EQ(actions.size(), 6);
    const std::vector<std::string> titles = {"このMacを接続", "権限を再確認", "受付を開始", "ログイン時に起動", "", "終了"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), titles[i].empty());
        if (!titles[i].empty()) {
            EXPECT_EQ(actions[i]->text(), uiText(titles[i]));
        }
    }
    EXPECT_EQ(entry("menuQuit")->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_TRUE(entry("menuLoginItem")->shortcut().isEmpty());
    EXPECT_EQ(defaultsApplied, 1);
    ASSERT_TRUE(delegate->window());
    EXPECT_EQ(delegate->window()->windowTitle(), "Quillon Mac Host");
    waitChecked();
    EXPECT_EQ(state.listens, 1) << "the first readiness begins: ready credentials listen";
}

// A guide names menu entries as its reader's menu shows them; a language without a catalog of
// its own reads the Japanese menu.
TEST_F(HostAppDelegateTest, EveryMenuEntryAGuideNamesIsOneItsReadersMenuShows) {
    // Each guide name paired with the LANGUAGE value its reader would have.
    const std::vector<std::pair<const char*, const char*>> readers = {
        {"ja", "ja_JP"}, {"en", "en_US"}, {"ko", "ko_KR"}, {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}};
    // The quotation marks the guides set names in.
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\"|\u201C([^\u201D]+)\u201D|\u300C([^\u300D]+)\u300D"));
    for (const auto& [guide, language] : readers) {
        SCOPED_TRACE(guide);
        // Each pass rebuilds the delegate under this reader's LANGUAGE, so the menu titles come
        // from that language's catalog.
        testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANGUAGE", language}});
        env.useStagedResources();
        // The old delegate goes before the new one is built; without a tray no tray icon is made
        // on each pass.
        delegate.reset();
        makeDelegate(false);
        QStringList entries;
        for (QAction* action : delegate->menu()->actions()) {
            if (!action->isSeparator()) entries << action->text();
        }
        // Asks for the guide that includes the Google sign-in part, in the current language.
        const auto text = QString::fromStdString(SetupGuideResource::presentForUser(true).text);
        int named = 0;
        for (auto matches = quoted.globalMatch(text); matches.hasNext();) {
            const auto match = matches.next();
            // Only one of the three groups matches per hit and the others are empty, so joining
            // them gives the name; for “Quit” groups 1 and 3 are empty and group 2 holds Quit.
            const QString name = match.captured(1) + match.captured(2) + match.captured(3);
            // The tray icon's name, which the guide points at, is no entry of the menu.
            if (name == QStringLiteral("QLN Host")) continue;
            ++named;
            EXPECT_TRUE(entries.contains(name)) << name.toStdString() << " is not in the menu";
        }
        // With no quoted names the loop would check nothing, so at least one is required.
        EXPECT_GE(named, 1) << "the guide names the login entry";
    }
}

TEST_F(HostAppDelegateTest, BeginFollowsTheCredentialState) {
    struct Row {
        CredentialState credential;
        int listens;
        int restores;
    };
    // Checking and stopped credentials restore once and never listen; missing and failed do
    // neither.
    for (const Row& row : {Row{CredentialState::checking, 0, 1}, Row{CredentialState::stopped, 0, 1},
                           Row{CredentialState::missing, 0, 0}, Row{CredentialState::failed, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(row.credential));
        state.credential.set(row.credential);
        // state survives across rows, so its counters are zeroed for each one.
        state.listens = state.restores = 0;
        delegate.reset();
        // Recreated per row so that each new delegate is paired with its own permission check.
        permissions = HostPermissions::create(system, main.executor());
        makeDelegate();
        waitChecked();
        EXPECT_EQ(state.listens, row.listens);
        EXPECT_EQ(state.restores, row.restores);
    }
}

TEST_F(HostAppDelegateTest, StartListeningOnlyWhenReadyAndAdmittedAndAlertsOnFailure) {
    system->trusted = false;
    makeDelegate();
    waitChecked();
    // Closing the panel first lets the assertion below show that the start entry reopened it.
    delegate->window()->close();
    testing::settleUi();
    EXPECT_FALSE(delegate->window());
    entry("menuStart")->trigger();
    testing::settleUi();
    EXPECT_EQ(state.listens, 0);
    ASSERT_TRUE(delegate->window()) << "a missing permission only opens the panel";

    system->trusted = true;
    entry("menuRecheck")->trigger();
    waitChecked();
    // The recheck itself may have begun listening; zeroing the count isolates the start entry that
    // follows.
    state.listens = 0;
    state.login.set(HostLoginState::notAdmitted);
    entry("menuStart")->trigger();
    EXPECT_EQ(state.listens, 0);

    state.login.set(HostLoginState::admitted);
    // With an admitted login the start goes ahead, listen throws this, and the failure's message
    // is shown in the panel's alert.
    state.listenError = std::make_exception_ptr(HostFailure::withMessage("OPERATION_CANCELLED", "not now", ""));
    entry("menuStart")->trigger();
    testing::settleUi();
    EXPECT_EQ(state.listens, 1);
    auto* alert = delegate->window()->findChild<QMessageBox*>("hostAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "not now");
}

TEST_F(HostAppDelegateTest, OneWindowAtATimeAndAFreshPanelAfterClosing) {
    makeDelegate();
    QWidget* first = delegate->window();
    entry("menuConnect")->trigger();
    // Asking to connect while the panel is open keeps the same window; after closing, window() is
    // null until the next request builds a new one.
    EXPECT_EQ(delegate->window(), first);
    first->close();
    testing::settleUi();
    EXPECT_FALSE(delegate->window());
    entry("menuConnect")->trigger();
    EXPECT_TRUE(delegate->window());
}

TEST_F(HostAppDelegateTest, QuitWaitsForTheStopAndARefusedStopKeepsTheHostRunning) {
    makeDelegate();
    entry("menuQuit")->trigger();
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 1; }));
    // A second quit while the first stop is pending makes no new stop.
    entry("menuQuit")->trigger();
    testing::settleUi();
    EXPECT_EQ(state.stops.size(), 1u) << "one stop at a time";
    EXPECT_EQ(terminations, 0);
    // A refused stop clears quitting and never terminates; the next quit then asks for a fresh
    // stop.
    state.stops[0].resume(false);
    ASSERT_TRUE(runUntil([&] { return !delegate->quitting(); }));
    EXPECT_EQ(terminations, 0);

    entry("menuQuit")->trigger();
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 2; }));
    state.stops[1].resume(true);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
}

// What must not outlast a running host (a later start's hand-over) follows the quit: on its way
// out from the quit's start, and back when the stop refuses it.
TEST_F(HostAppDelegateTest, TheQuitsStartAndItsRefusalAreTold) {
    makeDelegate();
    entry("menuQuit")->trigger();
    // The quitting change is reported at the trigger itself, before the stop is even requested.
    EXPECT_EQ(quittingChanges, std::vector<bool>{true}) << "the quit's start was not told";
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 1; }));
    state.stops[0].resume(false);
    ASSERT_TRUE(runUntil([&] { return !delegate->quitting(); }));
    EXPECT_EQ(quittingChanges, (std::vector<bool>{true, false}));

    entry("menuQuit")->trigger();
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 2; }));
    state.stops[1].resume(true);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    // The last true stays unanswered by a false, since the second stop let the quit go on to
    // termination.
    EXPECT_EQ(quittingChanges, (std::vector<bool>{true, false, true})) << "a quit that goes on stays under way";
}

TEST_F(HostAppDelegateTest, WithoutATrayClosingThePanelAsksToQuit) {
    makeDelegate(false);
    EXPECT_FALSE(delegate->trayIcon());
    delegate->window()->close();
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 1; }));
    // Without a tray, closing the panel turns into a quit, and the window stays open while that
    // stop is pending.
    EXPECT_TRUE(delegate->window()) << "the panel stays until the stop allows quitting";
}

TEST_F(HostAppDelegateTest, AQuitWhoseStopSucceededStopsNoSecondTime) {
    makeDelegate(false);
    delegate->window()->close();
    ASSERT_TRUE(runUntil([&] { return state.stops.size() == 1; }));
    state.stops[0].resume(true);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    // Leaving the event loop closes the panel, which asks to quit again.
    if (delegate->window()) delegate->window()->close();
    entry("menuQuit")->trigger();
    testing::settleUi();
    // After a stop that allowed the quit, neither the panel's close nor the quit entry asks for
    // another stop or terminates a second time.
    EXPECT_EQ(state.stops.size(), 1u);
    EXPECT_EQ(terminations, 1);
}

TEST_F(HostAppDelegateTest, LoginItemToggleMarksAndApproval) {
    makeDelegate();
    // With the status disabled the toggle registers; setting afterRegister to requiresApproval
    // makes the delegate open the approval once.
    afterRegister = Status::requiresApproval;
    entry("menuLoginItem")->trigger();
    EXPECT_EQ(registrations, std::vector<bool>{true});
    EXPECT_EQ(approvalsOpened, 1);
    loginStatus = Status::enabled;
    // Emitting aboutToShow by hand stands in for opening the menu, when the delegate reads the
    // login status again; the second toggle then unregisters.
    Q_EMIT delegate->menu()->aboutToShow();
    EXPECT_TRUE(entry("menuLoginItem")->isChecked());
    entry("menuLoginItem")->trigger();
    EXPECT_EQ(registrations, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quillon::app
