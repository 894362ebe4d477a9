#include "app/ui/HostAppDelegate.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMargins>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/ui/UiText.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"
#include "runtime/Task.h"

namespace quillon::app {

namespace {

// Fixed texts, never looked up: the tray item's title and the panel window's title bar.
constexpr const char* kTrayTitle = "QLN Host";
constexpr const char* kWindowTitle = "Quillon Mac Host";

QIcon trayIconImage() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x33, 0x66, 0x99));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Q"));
    return QIcon(pixmap);
}

// The lifecycle's stop once the application is gone: there is nothing left to stop.
runtime::Awaitable<bool> nothingToStop() { co_return true; }

// Closing the panel on a desktop without a tray asks to quit, since nothing else could
// bring the host back.
class PanelCloseFilter : public QObject {
public:
    PanelCloseFilter(QObject* parent, std::function<void()> closing) : QObject(parent), closing_(std::move(closing)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            closing_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closing_;
};

// The panel window's size and place: as wide as the page and as tall as it asks, but never taller
// than the screen's free area (the page scrolls then); centred when first shown, kept inside the
// free area as it grows. The user does not resize it: what it shows decides its size.
class PanelWindowFit : public QObject {
public:
    explicit PanelWindowFit(QWidget* panel) : QObject(panel), panel_(panel) { panel->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The window manager's frame becomes known only once the window is mapped (a move).
        const auto type = event->type();
        if (watched == panel_ && (type == QEvent::LayoutRequest || type == QEvent::Show || type == QEvent::Move)) fit();
        return QObject::eventFilter(watched, event);
    }

    void fit() {
        const QScreen* screen = panel_->screen();
        if (screen == nullptr) return;
        const QRect area = screen->availableGeometry();
        const QMargins frame = panel_->windowHandle() ? panel_->windowHandle()->frameMargins() : QMargins();
        const QSize wanted = panel_->sizeHint();
        const QSize size(wanted.width(),
                         std::max(1, std::min(wanted.height(), area.height() - frame.top() - frame.bottom())));
        const bool resized = size != panel_->size() || panel_->minimumSize() != panel_->maximumSize();
        const bool framed = frame != frame_;
        frame_ = frame;
        if (resized) panel_->setFixedSize(size);
        if (placed_ && !resized && !framed) return;
        // A window's position is its frame's.
        QRect outer(panel_->pos(), size.grownBy(frame));
        if (!placed_) outer.moveCenter(area.center());
        placed_ = true;
        if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
        if (outer.top() < area.top()) outer.moveTop(area.top());
        if (outer.topLeft() != panel_->pos()) panel_->move(outer.topLeft());
    }

private:
    QWidget* panel_;
    QMargins frame_;
    bool placed_ = false;
};

// Brings the window to the front and makes it the active one. show, raise and activate leave a
// minimised window minimised (Qt defers the activation of an unmapped window until it is mapped
// again); clearing the state maps it, and the window manager restores it.
void bringForward(QWidget* window) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

HostAppDelegate::HostAppDelegate(Controller controller, std::shared_ptr<HostPermissions> permissions,
                                 std::shared_ptr<HostJoinModel> join, LoginItem loginItem, Options options,
                                 runtime::Executor mainExecutor)
    : controller_(std::move(controller)),
      permissions_(std::move(permissions)),
      join_(std::move(join)),
      loginItem_(std::move(loginItem)),
      options_(std::move(options)),
      main_(std::make_unique<runtime::Executor>(std::move(mainExecutor))) {}

HostAppDelegate::~HostAppDelegate() {
    permissions_->onReadyChanged = nullptr;
    delete window_.data();
    delete tray_;
    delete menu_;
}

void HostAppDelegate::start() {
    menu_ = new QMenu();
    menu_->setObjectName("hostMenu");
    auto add = [this](const char* name, const char* text, const char* key, void (HostAppDelegate::*action)()) {
        QAction* entry = menu_->addAction(uiText(text));
        entry->setObjectName(name);
        if (*key) entry->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromLatin1(key).toUpper()));
        connect(entry, &QAction::triggered, this, [this, action] { (this->*action)(); });
        return entry;
    };
    add("menuConnect", "このMacを接続", "o", &HostAppDelegate::openWindow);
    add("menuRecheck", "権限を再確認", "r", &HostAppDelegate::recheckPermissions);
    add("menuStart", "受付を開始", "s", &HostAppDelegate::startListening);
    loginItemAction_ = add("menuLoginItem", "ログイン時に起動", "", &HostAppDelegate::toggleLoginItem);
    loginItemAction_->setCheckable(true);
    menu_->addSeparator();
    add("menuQuit", "終了", "q", &HostAppDelegate::quit);
    connect(menu_, &QMenu::aboutToShow, this, [this] { refreshLoginItemMark(); });
    refreshLoginItemMark();

    if (options_.trayAvailable) {
        tray_ = new QSystemTrayIcon(trayIconImage());
        tray_->setObjectName("hostTray");
        tray_->setToolTip(QString::fromLatin1(kTrayTitle));
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) openWindow();
        });
        tray_->show();
    }

    try {
        if (loginItem_.applyDefault) loginItem_.applyDefault();
    } catch (const std::exception& error) {
        runtime::log::get("shell")->error("QLN Host login item default failed: {}", error.what());
    }

    QPointer<HostAppDelegate> weak(this);
    permissions_->onReadyChanged = [weak](bool ready) {
        if (weak) weak->permissionLifecycle().update(ready);
    };
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) activated();
        });
    }
    openWindow();
    permissions_->refresh();
}

void HostAppDelegate::activated() { permissions_->refresh(); }

HostPermissionLifecycle& HostAppDelegate::permissionLifecycle() {
    if (!lifecycle_) {
        QPointer<HostAppDelegate> weak(this);
        lifecycle_ = HostPermissionLifecycle::create(
            [weak] { return weak && weak->controller_.ownsWork(); },
            [weak]() -> runtime::Awaitable<bool> {
                if (!weak) return nothingToStop();
                return weak->controller_.stop();
            },
            [weak] {
                if (weak) weak->beginAfterPermissions();
            },
            *main_);
    }
    return *lifecycle_;
}

void HostAppDelegate::beginAfterPermissions() {
    using CredentialState = HostPanelController::CredentialState;
    if (!permissions_->status().get().ready()) return;
    switch (controller_.panel.credentialState.get()) {
        case CredentialState::ready:
            try {
                controller_.panel.listen();
            } catch (const std::exception& error) {
                openWindow();
                showAlert(QString::fromStdString(error.what()));
            }
            break;
        case CredentialState::checking:
        case CredentialState::stopped:
            controller_.restore();
            break;
        case CredentialState::missing:
        case CredentialState::failed:
            break;
    }
}

void HostAppDelegate::openWindow() {
    if (window_) {
        bringForward(window_);
        return;
    }
    HostPanel::Hooks hooks = options_.panelHooks;
    QPointer<HostAppDelegate> weak(this);
    hooks.quit = [weak] {
        if (weak) weak->quit();
    };
    auto* panel = new HostPanel(controller_.panel, permissions_, join_, options_.servicesId, options_.applicationPath,
                                std::move(hooks));
    panel->setWindowTitle(QString::fromLatin1(kWindowTitle));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Titled, closable and minimisable; neither maximised nor resized by the user.
    panel->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint);
    (new PanelWindowFit(panel))->fit();
    if (!options_.trayAvailable) panel->installEventFilter(new PanelCloseFilter(panel, [weak] {
        if (weak) weak->quit();
    }));
    window_ = panel;
    bringForward(panel);
}

void HostAppDelegate::recheckPermissions() {
    openWindow();
    permissions_->refresh();
    if (controller_.panel.recheckAudio) controller_.panel.recheckAudio();
}

void HostAppDelegate::startListening() {
    if (!permissions_->status().get().ready() || controller_.panel.loginState.get() != HostLoginState::admitted) {
        openWindow();
        return;
    }
    try {
        controller_.panel.listen();
    } catch (const std::exception& error) {
        openWindow();
        showAlert(QString::fromStdString(error.what()));
    }
}

void HostAppDelegate::toggleLoginItem() {
    using Status = LoginItem::Status;
    try {
        loginItem_.setEnabled(loginItem_.status() != Status::enabled);
    } catch (const std::exception& error) {
        showAlert(QString::fromStdString(error.what()));
    }
    if (loginItem_.status() == Status::requiresApproval && loginItem_.openApprovalSettings) {
        loginItem_.openApprovalSettings();
    }
}

void HostAppDelegate::refreshLoginItemMark() {
    if (loginItemAction_ && loginItem_.status) {
        loginItemAction_->setChecked(loginItem_.status() == LoginItem::Status::enabled);
    }
}

void HostAppDelegate::quit() {
    // One stop at a time: a second request while the first waits changes nothing.
    if (quitting_) return;
    quitting_ = true;
    if (options_.quittingChanged) options_.quittingChanged(true);
    runtime::Task<void>::spawn(*main_, stopThenTerminate(QPointer<HostAppDelegate>(this), controller_.stop));
}

runtime::Awaitable<void> HostAppDelegate::stopThenTerminate(QPointer<HostAppDelegate> self,
                                                             std::function<runtime::Awaitable<bool>()> stop) {
    bool stopped = false;
    try {
        stopped = co_await stop();
    } catch (...) {
        stopped = false;
    }
    if (!self) co_return;
    if (!stopped) {
        // A refused quit shows nothing of its own: the controller's status line says why.
        self->quitting_ = false;
        if (self->options_.quittingChanged) self->options_.quittingChanged(false);
        co_return;
    }
    // The quit stays under way: a panel closed on the way out asks to quit again, and a second
    // stop would only repeat the first one's status.
    if (self->options_.terminate) self->options_.terminate();
}

void HostAppDelegate::showAlert(const QString& text) {
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kWindowTitle), text, QMessageBox::Ok,
                                  window_.data());
    alert->setObjectName("hostAlert");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

}  // namespace quillon::app
