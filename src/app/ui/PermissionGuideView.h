#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "app/ui/Rerender.h"
#include "host/shell/HostPermissions.h"

class QLabel;
class QPushButton;

namespace quillon::app {

// The screen that sets up screen capture and input: a view over HostPermissions whose buttons
// call its checks, requests and settings, or quit the application. Shown by the panel while
// the permissions are not ready.
class PermissionGuideView : public QWidget {
public:
    // `applicationPath` is where this application lives, for the user to find it in the
    // settings; `quit` asks the application to terminate.
    PermissionGuideView(std::shared_ptr<HostPermissions> permissions, std::string applicationPath,
                        std::function<void()> quit, QWidget* parent = nullptr);

    // The status line of the screen row for `access`.
    static QString screenStatus(const HostScreenAccess& access);

    // Whether the restart note shows.
    static bool restartNoteShown(const HostScreenAccess& access, bool screenSettingsVisited);

    void render();

private:
    std::shared_ptr<HostPermissions> permissions_;
    const std::string applicationPath_;
    std::function<void()> quit_;

    QLabel* title_;
    QLabel* intro_;
    QLabel* location_;
    QWidget* checking_;
    QLabel* screenTitle_;
    QLabel* screenStatus_;
    QLabel* screenReason_;
    QLabel* screenExplanation_;
    QPushButton* requestScreen_;
    QPushButton* openScreen_;
    QLabel* accessibilityTitle_;
    QLabel* accessibilityStatus_;
    QLabel* accessibilityExplanation_;
    QPushButton* requestAccessibility_;
    QPushButton* openAccessibility_;
    QLabel* settingsCaption_;
    QPushButton* recheck_;
    QLabel* restartNote_;
    QPushButton* quitButton_;
    QLabel* actionError_;
    QLabel* closing_;

    Rerender rerender_;
    runtime::Observable<HostPermissionStatus>::Subscription statusWatch_;
    runtime::Observable<std::optional<std::string>>::Subscription errorWatch_;
    runtime::Observable<bool>::Subscription visitedWatch_;
};

}  // namespace quillon::app
