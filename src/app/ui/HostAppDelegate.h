#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "app/ui/HostPanel.h"
#include "app/ui/HostPanelController.h"
#include "host/shell/HostPermissionLifecycle.h"
#include "host/shell/HostPermissions.h"
#include "runtime/Awaitable.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace quillon::app {

// The application: the tray icon with its six-entry menu, at most one panel window, the
// wiring of the permission state to the permission lifecycle, and quitting only after the
// session controller has stopped. Every action runs on the main (Qt) thread.
//
// Where the desktop has no tray, the panel is the way in: it opens at launch, and closing it
// asks to quit (through the same stop), so quitting stays reachable.
class HostAppDelegate : public QObject {
public:
    // What the application needs of the controller beyond what the panel reads.
    struct Controller {
        HostPanelController panel;
        // A transport helper session or a restore of the login is under way.
        std::function<bool()> ownsWork;
        // The controller's stop: true when all of its work was released.
        std::function<runtime::Awaitable<bool>()> stop;
        std::function<void()> restore;
    };

    // The launch-at-login item.
    struct LoginItem {
        enum class Status { enabled, disabled, requiresApproval };
        std::function<Status()> status;
        // Register (true) or unregister (false); throws.
        std::function<void(bool)> setEnabled;
        // Applies the default once per installation; throws.
        std::function<void()> applyDefault;
        // Opens the settings where the user approves the item.
        std::function<void()> openApprovalSettings;
    };

    struct Options {
        std::string servicesId;
        std::string applicationPath;
        HostPanel::Hooks panelHooks;  // quit is the delegate's own
        // Ends the process's event loop; called once the controller has stopped.
        std::function<void()> terminate;
        // Whether the desktop shows tray icons.
        bool trayAvailable = true;
        // Told true when a quit begins and false when its stop refuses it: from the first until
        // the second the host is on its way out.
        std::function<void(bool)> quittingChanged;
    };

    HostAppDelegate(Controller controller, std::shared_ptr<HostPermissions> permissions,
                    std::shared_ptr<HostJoinModel> join, LoginItem loginItem, Options options,
                    runtime::Executor mainExecutor);
    ~HostAppDelegate() override;

    // Launch: the tray item and menu, the login item's default, the permission wiring, the
    // panel and the first permission check.
    void start();

    // The menu's actions.
    void openWindow();
    void recheckPermissions();
    void startListening();
    void toggleLoginItem();
    void quit();

    // The application became active again.
    void activated();

    QWidget* window() const { return window_.data(); }
    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    bool quitting() const noexcept { return quitting_; }
    HostPermissionLifecycle& permissionLifecycle();

private:
    void beginAfterPermissions();
    void showAlert(const QString& text);
    void refreshLoginItemMark();
    static runtime::Awaitable<void> stopThenTerminate(QPointer<HostAppDelegate> self,
                                                      std::function<runtime::Awaitable<bool>()> stop);

    Controller controller_;
    std::shared_ptr<HostPermissions> permissions_;
    std::shared_ptr<HostJoinModel> join_;
    LoginItem loginItem_;
    Options options_;
    std::unique_ptr<runtime::Executor> main_;
    QPointer<QWidget> window_;
    QMenu* menu_ = nullptr;
    QAction* loginItemAction_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::shared_ptr<HostPermissionLifecycle> lifecycle_;
    bool quitting_ = false;
};

}  // namespace quillon::app
