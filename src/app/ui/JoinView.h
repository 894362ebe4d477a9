#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

#include "app/ui/Rerender.h"
#include "host/login/HostJoinModel.h"
#include "host/login/HostLoginState.h"
#include "runtime/Observable.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillon::app {

// The join screen: the face of the join model, from the choice of sign-in to the QR code the
// parent device scans and the admission. Keeps no state of its own; every action goes to the
// join model.
class JoinView : public QWidget {
public:
    struct Hooks {
        // The local-network prompt, raised before each sign-in.
        std::function<void()> localNetworkPrompt;
        // Asks the panel to confirm a sign-out.
        std::function<void()> confirmSignOut;
        // Whether this build can sign in with Google (it was given a Google client id); without
        // one the sign-in could only fail, so it is not offered and no sentence names it.
        bool googleSignIn = true;
    };

    // `join` and `loginState` must outlive the view.
    JoinView(std::shared_ptr<HostJoinModel> join, const runtime::Observable<HostLoginState>& loginState,
             std::string servicesId, Hooks hooks, QWidget* parent = nullptr);

    // The QR image of a link, or none when it cannot be made.
    static std::optional<QImage> qr(const std::string& link);

    void render();

private:
    QWidget* phaseBlock(const HostJoinModel::Phase& phase);
    void signIn(std::string provider);

    std::shared_ptr<HostJoinModel> join_;
    const runtime::Observable<HostLoginState>& loginState_;
    const std::string servicesId_;
    Hooks hooks_;
    QVBoxLayout* layout_;
    QLabel* heading_;
    QWidget* block_ = nullptr;
    HostJoinModel::Phase blockPhase_;  // what block_ shows
    QPushButton* signOut_;
    Rerender rerender_;
    runtime::Observable<HostJoinModel::Phase>::Subscription phaseWatch_;
    runtime::Observable<HostLoginState>::Subscription loginWatch_;
};

}  // namespace quillon::app
