#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/ui/HostPanelController.h"
#include "app/ui/JoinView.h"
#include "app/ui/Rerender.h"
#include "host/login/HostJoinModel.h"
#include "host/shell/HostPermissions.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quillon::app {

class AdmittedView;
class PermissionGuideView;

// The content of the host's one panel window: the title, the setup guide, the before-you-leave
// notes, the controller's status, the error of the last panel action, then the screen that
// the permission, credential and login state call for, and the quit button. Every decision is
// read from the permissions, the join model and the controller; every action calls into them.
//
// The view-local state (the error line, the disclosure, the guide sheet, the sign-out
// confirmation) lives as long as this widget; a new panel starts from the initial values.
class HostPanel : public QWidget {
public:
    struct Hooks {
        // Asks the application to terminate; the application decides.
        std::function<void()> quit;
        // The setup guide's text in the user's language, as a build that offers Google sign-in
        // or not (the panel passes its googleSignIn) shows it; throws an error whose
        // description is the user text when it cannot be read.
        std::function<std::string(bool googleSignIn)> loadSetupGuide;
        // The local-network prompt before a sign-in.
        std::function<void()> localNetworkPrompt;
        // Whether this build can sign in with Google.
        bool googleSignIn = true;
    };

    // Which screen stands under the status lines.
    enum class Screen { permissionGuide, checkingKey, none, join, admitted };

    // `controller`'s values, `permissions` and `join` must outlive the panel.
    HostPanel(HostPanelController controller, std::shared_ptr<HostPermissions> permissions,
              std::shared_ptr<HostJoinModel> join, std::string servicesId, std::string applicationPath, Hooks hooks,
              QWidget* parent = nullptr);
    ~HostPanel() override;

    // The screen chosen for the current state.
    Screen screen() const;
    static Screen screenFor(const HostPermissionStatus& permissions, HostPanelController::CredentialState credential,
                            HostLoginState login);

    const std::optional<QString>& errorText() const noexcept { return errorText_; }
    QMessageBox* signOutConfirmation() const { return confirmation_.data(); }
    QDialog* setupGuideSheet() const { return guideSheet_.data(); }

    void render();

    // The page's whole height at the panel's width, at least the frame's least size (440 by 530).
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSetupGuide();
    void confirmSignOut();
    void setError(std::optional<QString> text);

    HostPanelController controller_;
    std::shared_ptr<HostPermissions> permissions_;
    std::shared_ptr<HostJoinModel> join_;
    Hooks hooks_;

    QScrollArea* pageScroll_;
    QWidget* page_;
    QLabel* title_;
    QPushButton* showGuide_;
    QToolButton* additionalToggle_;
    QWidget* additional_;
    QLabel* additionalAudio_;
    QLabel* additionalPrompts_;
    QLabel* additionalInPerson_;
    QPushButton* checkAudio_;
    QLabel* status_;
    QLabel* error_;
    QScrollArea* guideScroll_;
    PermissionGuideView* guide_;
    QWidget* checkingKey_;
    JoinView* joinView_;
    AdmittedView* admitted_;
    QPushButton* quit_;

    std::optional<QString> errorText_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QDialog> guideSheet_;

    Rerender rerender_;
    runtime::Observable<HostPermissionStatus>::Subscription permissionsWatch_;
    runtime::Observable<std::string>::Subscription statusWatch_;
    runtime::Observable<HostPanelController::CredentialState>::Subscription credentialWatch_;
    runtime::Observable<HostLoginState>::Subscription loginWatch_;
};

}  // namespace quillon::app
