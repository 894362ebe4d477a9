/*
 * Lays out the admitted screen as one column (a confirmation line, a recheck button, a start and
 * stop pair, a streaming line and a sign-out button) and keeps it in step with the controller's
 * `listening` and `selectedTitle` values. Changes to either value only request a rerender, and
 * `render()` rewrites every text and visibility from the current values, so it gives the same
 * result however often it runs. The buttons call straight into the controller, the permissions or
 * the hooks. The view keeps a reference to the controller but does not own it.
 */
#include "app/ui/AdmittedView.h"

#include <exception>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/PanelWidgets.h"
#include "app/ui/UiText.h"

namespace quillon::app {

// Members are built in declaration order, so every widget exists before `rerender_`, whose
// callback renders them.
AdmittedView::AdmittedView(const HostPanelController& controller, std::shared_ptr<HostPermissions> permissions,
                           Hooks hooks, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      permissions_(std::move(permissions)),
      hooks_(std::move(hooks)),
      confirmed_(makeLabel("admittedConfirmed", this, {}, TextStyle::secondaryCaption, true)),
      recheck_(makeButton("admittedRecheck", this)),
      start_(makeButton("admittedStart", this)),
      stop_(makeButton("admittedStop", this)),
      streaming_(makeLabel("admittedStreaming", this, {}, TextStyle::body, true)),
      signOut_(makeButton("admittedSignOut", this)),
      rerender_(this, [this] { render(); }) {
    setObjectName("admittedView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(confirmed_);
    column->addWidget(recheck_, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout();
    row->addWidget(start_);
    row->addWidget(stop_);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(streaming_);
    column->addWidget(signOut_, 0, Qt::AlignLeft);

    // The audio recheck is optional and is skipped when the controller leaves it empty.
    connect(recheck_, &QPushButton::clicked, this, [this] {
        permissions_->refresh();
        if (controller_.recheckAudio) controller_.recheckAudio();
    });
    // A failed start throws, and its message reaches the error line only when `showError` is set;
    // otherwise it is dropped.
    connect(start_, &QPushButton::clicked, this, [this] {
        try {
            controller_.listen();
        } catch (const std::exception& error) {
            // A HostFailure's description is its user message.
            if (hooks_.showError) hooks_.showError(QString::fromStdString(error.what()));
        }
    });
    // This button is shown only while listening, so `startStop` is only reached from that state.
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.startStop(); });
    connect(signOut_, &QPushButton::clicked, this, [this] {
        if (hooks_.confirmSignOut) hooks_.confirmSignOut();
    });
    // The subscriptions live as members, so the observers stop when the view is destroyed.
    listeningWatch_ = controller_.listening.observe([this](const bool&) { rerender_.request(); });
    titleWatch_ = controller_.selectedTitle.observe([this](const std::optional<std::string>&) { rerender_.request(); });
    // Fills the texts once, before either value has changed.
    render();
}

void AdmittedView::render() {
    confirmed_->setText(uiText("画面収録とアクセシビリティをこのアプリで確認しました。"));
    recheck_->setText(uiText("権限を再確認"));
    const bool listening = controller_.listening.get();
    start_->setText(uiText("受付を開始"));
    stop_->setText(uiText("受付を停止"));
    // Exactly one of the pair is visible: with `listening` true, stop shows and start hides.
    start_->setVisible(!listening);
    stop_->setVisible(listening);
    const auto& title = controller_.selectedTitle.get();
    // Without a title the line is hidden and its text is cleared.
    streaming_->setVisible(title.has_value());
    streaming_->setText(title ? uiFormat("配信中: %@", *title) : QString());
    signOut_->setText(uiText("サインアウト"));
}

}  // namespace quillon::app
