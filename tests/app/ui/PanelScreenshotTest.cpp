/*
 * Drives the host panel through three of its screens in each listed language and saves a capture
 * of each. The suite starts one X desktop and one QApplication, while each test points resource
 * lookup at the staged build and sets LANGUAGE, which the destructor undoes. The test moves real
 * HostPermissions and HostJoinModel objects over fake system and login services, flips observables
 * for the admitted screen, and calls save after each step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "UiTestSupport.h"
#include "app/ui/HostPanel.h"
#include "app/ui/UiText.h"
#include "runtime/OneShot.h"
#include "runtime/ResourcePaths.h"
#include "support/login/FakeHostLoginService.h"
#include "support/shell/FakePermissionSystem.h"
#include "support/x11/X11Desktop.h"

namespace quillon::app {
namespace {

using namespace std::chrono_literals;
using CredentialState = HostPanelController::CredentialState;

// Shows the panel's main screens in one language with the build's own catalogs as a real window
// on an X desktop (Xvfb with openbox), and writes what the X server shows of each as a PNG under
// <build>/tests/artefacts, for people to look at.
class PanelScreenshotTest : public ::testing::TestWithParam<const char*> {
public:
    // One desktop and one QApplication on it for the whole program.
    static void SetUpTestSuite() {
        // The early return lets the second language reuse the desktop; it is never deleted and
        // lives until the program exits.
        if (desktop) return;
        desktop = new quillon::testing::X11Desktop();
        ::setenv("DISPLAY", desktop->display().c_str(), 1);
        // DISPLAY already points at the new desktop, so the application created on the xcb
        // platform connects to it.
        testing::uiApplication("xcb");
    }

protected:
    static inline quillon::testing::X11Desktop* desktop = nullptr;

    PanelScreenshotTest() {
        // Catalogs and other resources come from the staged tree, so the captures show the build's
        // own translations.
        runtime::ResourcePaths::overridePrefix(QUILLON_TEST_STAGE_DIR);
        const char* previous = std::getenv("LANGUAGE");
        // The previous LANGUAGE, or its absence, is kept so the destructor can restore or unset
        // it.
        savedLanguage = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("LANGUAGE", GetParam(), 1);
    }

    ~PanelScreenshotTest() override {
        // The panel goes before the model is discarded, and pending login requests are failed so
        // their coroutines end before the UI settles.
        panel.reset();
        join->discard();
        for (auto& pending : login->pendingRequests) pending.fail(std::make_exception_ptr(std::runtime_error("end")));
        testing::settleUi();
        if (savedLanguage) {
            ::setenv("LANGUAGE", savedLanguage->c_str(), 1);
        } else {
            ::unsetenv("LANGUAGE");
        }
        runtime::ResourcePaths::overridePrefix({});
    }

    void save(const char* screen) {
        testing::settleUi();
        const auto folder = std::filesystem::path(QUILLON_TEST_BINARY_DIR) / "tests" / "artefacts";
        std::filesystem::create_directories(folder);
        // For example panel-guide-ja.png.
        const auto file = folder / (std::string("panel-") + screen + "-" + GetParam() + ".png");
        QWindow* window = panel->windowHandle();
        ASSERT_NE(window, nullptr);
        // An unexposed window has nothing on the screen to grab, so the test waits for exposure
        // and settles once more.
        ASSERT_TRUE(testing::runUntil([&] { return window->isExposed(); })) << "the panel was never shown";
        testing::settleUi();
        const QPixmap shot = window->screen()->grabWindow(panel->winId());
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string()))) << file;
    }

    testing::UiMain main;
    std::optional<std::string> savedLanguage;
    std::shared_ptr<quillon::testing::FakePermissionSystem> system =
        std::make_shared<quillon::testing::FakePermissionSystem>();
    std::shared_ptr<quillon::testing::FakeHostLoginService> login =
        std::make_shared<quillon::testing::FakeHostLoginService>();
    std::shared_ptr<HostPermissions> permissions = HostPermissions::create(system, main.executor());
    // Made with a null admission callback; this test never reaches admission.
    std::shared_ptr<HostJoinModel> join = HostJoinModel::create(login, nullptr, main.executor());
    runtime::Observable<std::string> status{std::string("接続鍵を確認しています")};
    runtime::Observable<CredentialState> credential{CredentialState::ready};
    runtime::Observable<HostLoginState> loginState{HostLoginState::signedOut};
    runtime::Observable<bool> listening{false};
    runtime::Observable<std::optional<std::string>> title;
    std::unique_ptr<HostPanel> panel;
};

TEST_P(PanelScreenshotTest, MainScreens) {
    // The controller gets the observables and no-op actions, so clicks in the panel do nothing.
    HostPanelController controller{status, credential, loginState, listening,
                                   title,  [] {},      [] {},      [](std::function<void(std::exception_ptr)>) {},
                                   [] {}};
    panel = std::make_unique<HostPanel>(controller, permissions, join, "dev.brenvik.quillon.signin",
                                        "/opt/quillon/bin/quillon-host", HostPanel::Hooks{});
    panel->resize(520, 1000);
    panel->show();

    // With preflight false the refreshed status is not ready, so the panel shows the guide; the
    // wait is only for the check to end.
    system->preflight = false;
    permissions->refresh();
    ASSERT_TRUE(testing::runUntil([&] { return !permissions->status().get().checking; }));
    save("guide");
    const std::string guideTitle =
        std::string(GetParam()) == "en" ? "Set up this computer's permissions" : "このコンピュータの権限を設定";
    // The title comes from the parameter's catalog, proving that language was loaded.
    EXPECT_EQ(testing::labelText(panel.get(), "guideTitle"), guideTitle) << "the catalog of the language is used";

    system->preflight = true;
    permissions->refresh();
    ASSERT_TRUE(testing::runUntil([&] { return permissions->status().get().ready(); }));
    // A Google join is started directly on the model rather than through a button, and its request
    // is resumed with a fake link.
    join->begin(std::string("google"));
    ASSERT_TRUE(testing::runUntil([&] { return login->pendingRequests.size() == 1; }));
    auto request = std::make_shared<quillon::testing::FakeHostJoinRequest>();
    request->link = "https://join.example/join/quillon#vcq4:AAECAwQFBgcICQoLDA0ODw";
    request->expiry = std::chrono::system_clock::now() + 600s;
    login->pendingRequests[0].resume(std::shared_ptr<HostJoinRequest>(request));
    ASSERT_TRUE(testing::runUntil([&] { return join->phase().get().kind == HostJoinModel::Phase::Kind::showing; }));
    save("join");

    // The admitted state, listening and a window title make the last screen; save settles the UI
    // before grabbing.
    loginState.set(HostLoginState::admitted);
    listening.set(true);
    title.set(std::string("Editor"));
    save("admitted");
}

// Each language runs the whole test and writes its own three files.
INSTANTIATE_TEST_SUITE_P(Languages, PanelScreenshotTest, ::testing::Values("ja", "en"));

}  // namespace
}  // namespace quillon::app
