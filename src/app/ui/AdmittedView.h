#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "app/ui/HostPanelController.h"
#include "app/ui/Rerender.h"
#include "host/shell/HostPermissions.h"

class QLabel;
class QPushButton;

namespace quillon::app {

// The screen of an admitted computer: start or stop accepting, the window being streamed,
// a recheck of the permissions and the way to sign out. No control of it is ever disabled.
class AdmittedView : public QWidget {
public:
    struct Hooks {
        // Shows a failed start in the panel's error line.
        std::function<void(const QString&)> showError;
        // Asks the panel to confirm a sign-out.
        std::function<void()> confirmSignOut;
    };

    // The controller binding's values and the permissions must outlive the view.
    AdmittedView(const HostPanelController& controller, std::shared_ptr<HostPermissions> permissions, Hooks hooks,
                 QWidget* parent = nullptr);

    void render();

private:
    const HostPanelController& controller_;
    std::shared_ptr<HostPermissions> permissions_;
    Hooks hooks_;
    QLabel* confirmed_;
    QPushButton* recheck_;
    QPushButton* start_;
    QPushButton* stop_;
    QLabel* streaming_;
    QPushButton* signOut_;
    Rerender rerender_;
    runtime::Observable<bool>::Subscription listeningWatch_;
    runtime::Observable<std::optional<std::string>>::Subscription titleWatch_;
};

}  // namespace quillon::app
