// The panel window as the window manager sees it: on an X desktop the size of a small laptop's
// screen (Xvfb 1366x768 with openbox), the delegate's panel is placed, sized and brought back as
// a user meets it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <QAction>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "UiTestSupport.h"
#include "app/ui/HostAppDelegate.h"
#include "support/login/FakeHostLoginService.h"
#include "support/shell/FakePermissionSystem.h"
#include "support/x11/X11Desktop.h"

namespace quillon::app {
namespace {

using namespace std::chrono_literals;
using CredentialState = HostPanelController::CredentialState;
using testing::runUntil;

// What the window manager and the X server say of a window, read over a connection of the test's.
class WindowManagerView {
public:
    explicit WindowManagerView(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~WindowManagerView() { xcb_disconnect(connection_); }

    bool mapped(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                                      nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    xcb_window_t active() {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        xcb_window_t window = XCB_WINDOW_NONE;
        if (reply && xcb_get_property_value_length(reply) == 4) {
            std::memcpy(&window, xcb_get_property_value(reply), 4);
        }
        std::free(reply);
        return window;
    }

    // Minimises the window as a taskbar or the title bar's button asks it (ICCCM's WM_CHANGE_STATE).
    void minimise(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_CHANGE_STATE");
        event.data.data32[0] = 3;  // IconicState
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

class PanelWindowTest : public ::testing::Test {
public:
    // One desktop and one QApplication on it for the whole program.
    static void SetUpTestSuite() {
        if (desktop) return;
        desktop = new quillon::testing::X11Desktop(quillon::testing::X11Desktop::Options{1366, 768, true});
        ::setenv("DISPLAY", desktop->display().c_str(), 1);
        testing::uiApplication("xcb");
    }

protected:
    static inline quillon::testing::X11Desktop* desktop = nullptr;

    ~PanelWindowTest() override {
        delegate.reset();
        join->discard();
        for (auto& pending : login->pendingRequests) pending.fail(std::make_exception_ptr(std::runtime_error("end")));
        testing::settleUi();
    }

    void makeDelegate() {
        HostAppDelegate::Controller controller{
            HostPanelController{status, credential, loginState, listening, title, [] {}, [] {},
                                [](std::function<void(std::exception_ptr)>) {}, [] {}},
            [] { return false; },
            [] { return stopped(); },
            [] {},
        };
        HostAppDelegate::LoginItem item{[] { return HostAppDelegate::LoginItem::Status::enabled; }, [](bool) {}, [] {},
                                        [] {}};
        HostAppDelegate::Options options{"dev.brenvik.quillon.signin", "/opt/quillon/bin/quillon-host", {}, [] {},
                                         false, {}};
        delegate = std::make_unique<HostAppDelegate>(std::move(controller), permissions, join, item, options,
                                                     main.executor());
        delegate->start();
        ASSERT_TRUE(runUntil([&] { return !permissions->status().get().checking; }));
        ASSERT_TRUE(runUntil([&] { return view.mapped(panelWindow()); }, 30s)) << "the panel was never mapped";
    }

    static runtime::Awaitable<bool> stopped() { co_return true; }

    xcb_window_t panelWindow() { return static_cast<xcb_window_t>(delegate->window()->winId()); }

    // The panel on its QR page, the tallest it shows.
    void showTheQr() {
        join->begin(std::string("google"));
        ASSERT_TRUE(runUntil([&] { return login->pendingRequests.size() == 1; }));
        auto request = std::make_shared<quillon::testing::FakeHostJoinRequest>();
        request->link = "https://join.example/join/quillon#vcq4:AAECAwQFBgcICQoLDA0ODw";
        request->expiry = std::chrono::system_clock::now() + 600s;
        login->pendingRequests[0].resume(std::shared_ptr<HostJoinRequest>(request));
        ASSERT_TRUE(runUntil([&] { return join->phase().get().kind == HostJoinModel::Phase::Kind::showing; }));
        testing::settleUi();
    }

    testing::UiMain main;
    WindowManagerView view{desktop->display()};
    std::shared_ptr<quillon::testing::FakePermissionSystem> system =
        std::make_shared<quillon::testing::FakePermissionSystem>();
    std::shared_ptr<quillon::testing::FakeHostLoginService> login =
        std::make_shared<quillon::testing::FakeHostLoginService>();
    std::shared_ptr<HostPermissions> permissions = HostPermissions::create(system, main.executor());
    std::shared_ptr<HostJoinModel> join = HostJoinModel::create(login, nullptr, main.executor());
    runtime::Observable<std::string> status{std::string("待機中")};
    runtime::Observable<CredentialState> credential{CredentialState::missing};
    runtime::Observable<HostLoginState> loginState{HostLoginState::signedOut};
    runtime::Observable<bool> listening{false};
    runtime::Observable<std::optional<std::string>> title;
    std::unique_ptr<HostAppDelegate> delegate;
};

// Every way back to the panel (the menu's connect entry, a tray click, a refused start or
// recheck, a start from the desktop) goes through the same bringing forward.
TEST_F(PanelWindowTest, AMinimisedPanelComesBackMappedAndActiveFromTheMenu) {
    makeDelegate();
    const auto panel = panelWindow();
    // The request goes to the window manager only once it has taken the window in (it focuses a
    // new window) and the panel has drawn what its start queued, which would bring it forward.
    ASSERT_TRUE(runUntil([&] { return view.active() == panel; }, 30s)) << "the panel never became active";
    testing::settleUi();
    view.minimise(panel);
    ASSERT_TRUE(runUntil([&] { return !view.mapped(panel) && delegate->window()->isMinimized(); }, 30s))
        << "the window manager did not minimise the panel";

    delegate->menu()->findChild<QAction*>("menuConnect")->trigger();
    EXPECT_TRUE(runUntil([&] { return view.mapped(panel) && view.active() == panel; }, 30s))
        << "mapped " << view.mapped(panel) << ", active window " << view.active() << ", panel " << panel;
    EXPECT_FALSE(delegate->window()->isMinimized());
}

// The QR page is taller than this screen: the window keeps inside the screen's free area, centred
// across it, of the one width, and its page scrolls down to everything the page holds.
TEST_F(PanelWindowTest, TheQrPageFitsTheScreenCentredAndScrolls) {
    system->preflight = true;
    system->trusted = true;
    makeDelegate();
    ASSERT_TRUE(runUntil([&] { return permissions->status().get().ready(); }));
    ASSERT_NO_FATAL_FAILURE(showTheQr());
    QWidget* panel = delegate->window();
    const QRect area = panel->screen()->availableGeometry();
    ASSERT_TRUE(runUntil([&] { return panel->windowHandle()->frameMargins().top() > 0; }, 30s))
        << "the window manager gave the panel no title bar";
    const QMargins frame = panel->windowHandle()->frameMargins();
    ASSERT_GT(panel->sizeHint().height() + frame.top() + frame.bottom(), area.height())
        << "the page should not fit this screen";

    const auto inside = [&] { return area.contains(panel->frameGeometry()); };
    EXPECT_TRUE(runUntil(inside, 30s)) << "the frame " << panel->frameGeometry().y() << "+"
                                       << panel->frameGeometry().height() << " leaves the free area "
                                       << area.height();
    EXPECT_LE(std::abs(panel->frameGeometry().center().x() - area.center().x()), 1);
    EXPECT_EQ(panel->width(), panel->sizeHint().width());
    EXPECT_EQ(panel->minimumSize(), panel->maximumSize()) << "the user does not resize the panel";
    const auto flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint) &&
                flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    auto* page = panel->findChild<QScrollArea*>("panelPageScroll");
    ASSERT_NE(page, nullptr);
    testing::settleUi();
    const int reach = page->viewport()->height() + page->verticalScrollBar()->maximum();
    EXPECT_GT(page->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(reach, page->widget()->minimumSizeHint().height()) << "the page does not scroll to its end";
}

}  // namespace
}  // namespace quillon::app
