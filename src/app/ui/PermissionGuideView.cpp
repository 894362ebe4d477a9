/*
 * Builds the permission guide as one column of labels and buttons whose texts and visibility are
 * all set by render(). The buttons only call into HostPermissions; the view never changes the
 * model itself. Three subscriptions, on the model's status, action error and settings-visited
 * flag, each just request a queued rerender, so render() reads every value after the change has
 * landed, and several changes in one turn draw once. screenStatus and restartNoteShown are static
 * and take plain values, so they need no view instance.
 */
#include "app/ui/PermissionGuideView.h"

#include <initializer_list>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/PanelWidgets.h"
#include "app/ui/UiText.h"

namespace quillon::app {

namespace {

// One permission's rows: title, status, explanation and two buttons, 6 points apart.
QVBoxLayout* permissionRow(std::initializer_list<QWidget*> labels, QPushButton* first, QPushButton* second) {
    // The layout gets no parent here; the caller's addLayout takes it over.
    auto* row = new QVBoxLayout();
    row->setSpacing(6);
    for (QWidget* label : labels) row->addWidget(label);
    auto* buttons = new QVBoxLayout();
    // The buttons sit in their own vertical layout, left aligned, so each keeps its natural width
    // instead of stretching across the column.
    buttons->addWidget(first, 0, Qt::AlignLeft);
    buttons->addWidget(second, 0, Qt::AlignLeft);
    row->addLayout(buttons);
    return row;
}

}  // namespace

// Members are initialised in the header's declaration order, which this list follows. Every
// control is created with this view as parent, so Qt deletes them with it. rerender_ comes after
// the widgets, and its callback reaches render() through this.
PermissionGuideView::PermissionGuideView(std::shared_ptr<HostPermissions> permissions, std::string applicationPath,
                                         std::function<void()> quit, QWidget* parent)
    : QWidget(parent),
      permissions_(std::move(permissions)),
      applicationPath_(std::move(applicationPath)),
      quit_(std::move(quit)),
      title_(makeLabel("guideTitle", this, {}, TextStyle::headline)),
      intro_(makeLabel("guideIntro", this, {}, TextStyle::body, true)),
      location_(makeLabel("guideLocation", this, {}, TextStyle::caption, true)),
      checking_(makeProgress("guideChecking", this, {})),
      screenTitle_(makeLabel("guideScreenTitle", this, {}, TextStyle::subheadlineBold)),
      screenStatus_(makeLabel("guideScreenStatus", this, {}, TextStyle::caption, true)),
      screenReason_(makeLabel("guideScreenReason", this, {}, TextStyle::caption, true)),
      screenExplanation_(makeLabel("guideScreenExplanation", this, {}, TextStyle::caption, true)),
      requestScreen_(makeButton("guideRequestScreen", this)),
      openScreen_(makeButton("guideOpenScreenSettings", this)),
      accessibilityTitle_(makeLabel("guideAccessibilityTitle", this, {}, TextStyle::subheadlineBold)),
      accessibilityStatus_(makeLabel("guideAccessibilityStatus", this, {}, TextStyle::caption, true)),
      accessibilityExplanation_(makeLabel("guideAccessibilityExplanation", this, {}, TextStyle::caption, true)),
      requestAccessibility_(makeButton("guideRequestAccessibility", this)),
      openAccessibility_(makeButton("guideOpenAccessibilitySettings", this)),
      settingsCaption_(makeLabel("guideSettingsCaption", this, {}, TextStyle::caption, true)),
      recheck_(makeButton("guideRecheck", this)),
      restartNote_(makeLabel("guideRestartNote", this, {}, TextStyle::warning, true)),
      quitButton_(makeButton("guideQuit", this)),
      actionError_(makeLabel("guideActionError", this, {}, TextStyle::captionError, true)),
      closing_(makeLabel("guideClosing", this, {}, TextStyle::caption, true)),
      rerender_(this, [this] { render(); }) {
    setObjectName("permissionGuide");
    // Lets the user select and copy the application path shown here.
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // Giving the layout this view as parent makes it the view's own layout; the zero margins leave
    // all outer spacing to whatever contains the view.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(title_);
    column->addWidget(intro_);
    column->addWidget(location_);
    column->addWidget(checking_);
    column->addLayout(
        permissionRow({screenTitle_, screenStatus_, screenReason_, screenExplanation_}, requestScreen_, openScreen_));
    column->addLayout(permissionRow({accessibilityTitle_, accessibilityStatus_, accessibilityExplanation_},
                                    requestAccessibility_, openAccessibility_));
    column->addWidget(settingsCaption_);
    column->addWidget(recheck_, 0, Qt::AlignLeft);
    column->addWidget(restartNote_);
    column->addWidget(quitButton_, 0, Qt::AlignLeft);
    column->addWidget(actionError_);
    column->addWidget(closing_);
    // The room the scroll view offers beyond the guide stays below it, so the blocks keep their
    // spacing instead of spreading over the height.
    column->addStretch(1);

    // Each connection uses this view as context, so it is dropped when the view is destroyed. The
    // buttons only start work on HostPermissions; any change that results comes back through the
    // subscriptions below.
    connect(recheck_, &QPushButton::clicked, this, [this] { permissions_->refresh(); });
    connect(requestScreen_, &QPushButton::clicked, this, [this] { permissions_->startRequestScreen(); });
    connect(requestAccessibility_, &QPushButton::clicked, this,
            [this] { permissions_->startRequestAccessibility(); });
    connect(openScreen_, &QPushButton::clicked, this,
            [this] { permissions_->openSettings(HostPermissionTarget::screen); });
    connect(openAccessibility_, &QPushButton::clicked, this,
            [this] { permissions_->openSettings(HostPermissionTarget::accessibility); });
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        // quit_ may be empty, and then the button does nothing.
        if (quit_) quit_();
    });

    // The subscriptions are kept in members so they stay active for the view's lifetime. The
    // handlers ignore the value they are passed and only ask for a redraw, which then reads the
    // current values itself.
    statusWatch_ = permissions_->status().observe([this](const HostPermissionStatus&) { rerender_.request(); });
    errorWatch_ = permissions_->actionError().observe([this](const std::optional<std::string>&) { rerender_.request(); });
    visitedWatch_ = permissions_->screenSettingsVisited().observe([this](const bool&) { rerender_.request(); });
    // Draws once now rather than waiting for the first change announcement.
    render();
}

QString PermissionGuideView::screenStatus(const HostScreenAccess& access) {
    using Kind = HostScreenAccess::Kind;
    // Each kind returns its own fixed text; only failed adds the detail text carried in access.
    switch (access.kind) {
        case Kind::unchecked:
            return uiText("確認前");
        case Kind::notGranted:
            return uiText("このアプリでは未許可");
        case Kind::restartRequired:
            return uiText("このアプリの画面収録はまだ利用できません");
        case Kind::ready:
            return uiText("このアプリで利用可能");
        case Kind::failed:
            return uiFormat("画面収録を確認できませんでした: %@", access.text);
    }
    // Reached only for a value outside the listed kinds, which gives an empty status line.
    return {};
}

bool PermissionGuideView::restartNoteShown(const HostScreenAccess& access, bool screenSettingsVisited) {
    using Kind = HostScreenAccess::Kind;
    // Example: restartRequired shows the note whether or not the settings were visited; once the
    // screen settings were opened, notGranted, unchecked or failed also show it; ready never does.
    return access.kind == Kind::restartRequired || (screenSettingsVisited && access.kind != Kind::ready);
}

void PermissionGuideView::render() {
    // The status is read afresh on each drawing, and every text below is set again each time
    // rather than once in the constructor.
    const HostPermissionStatus& status = permissions_->status().get();
    title_->setText(uiText("このMacの権限を設定"));
    intro_->setText(uiText("このアプリをアプリケーションフォルダへ置き、画面収録とアクセシビリティを許可してください。"
                           "許可されるまでQRコードと受付は表示しません。"));
    location_->setText(uiFormat("設定するアプリ: %@", applicationPath_));
    checking_->setVisible(status.checking);
    // The text belongs to the child label that makeProgress created, not to the returned
    // container.
    checking_->findChild<QLabel*>("guideCheckingLabel")->setText(uiText("権限を確認しています"));

    screenTitle_->setText(uiText("画面収録とシステムオーディオ録音"));
    screenStatus_->setText(screenStatus(status.screen));
    // The one addition of this desktop: why the screen is refused (an X11 session is needed).
    const bool reason = status.screen.kind == HostScreenAccess::Kind::notGranted && !status.screen.text.empty();
    // The reason shows only for notGranted with a non-empty detail; its text is cleared when
    // hidden, so no earlier reason lingers.
    screenReason_->setVisible(reason);
    screenReason_->setText(reason ? fromStd(status.screen.text) : QString());
    screenExplanation_->setText(uiText("選んだ窓の映像を送るために必要です。同名の古い許可行がオンでも、このアプリの検査が"
                                       "通るまで完了ではありません。"));
    requestScreen_->setText(uiText("画面収録を許可"));
    openScreen_->setText(uiText("画面収録の設定を開く"));

    accessibilityTitle_->setText(uiText("アクセシビリティ"));
    // Accessibility is a plain flag, so this row has only two states, unlike the screen row.
    accessibilityStatus_->setText(status.accessibility ? uiText("このアプリで利用可能") : uiText("このアプリでは未許可"));
    accessibilityExplanation_->setText(uiText("選んだ窓へマウスとキーを送るために必要です。"));
    requestAccessibility_->setText(uiText("入力を許可"));
    openAccessibility_->setText(uiText("アクセシビリティの設定を開く"));

    settingsCaption_->setText(uiText("システム設定では上の場所にあるこのアプリを追加し、有効にしてください。設定から戻ったら"
                                     "再確認します。"));
    recheck_->setText(uiText("権限を再確認"));
    // No recheck can be started while a check is running; the progress bar shows in the same
    // state.
    recheck_->setEnabled(!status.checking);

    // The settings-visited flag is read straight from the model at drawing time.
    const bool restart = restartNoteShown(status.screen, permissions_->screenSettingsVisited().get());
    restartNote_->setVisible(restart);
    // The quit button appears and hides together with the restart note.
    quitButton_->setVisible(restart);
    restartNote_->setText(uiText("設定で画面収録を変更した場合は、このアプリを通常終了してから同じ場所で開き直してください。"
                                 "接続鍵は保持します。"));
    quitButton_->setText(uiText("アプリを終了する"));

    const auto& error = permissions_->actionError().get();
    // The error line is shown only while an action error is set, and its text is cleared
    // otherwise.
    actionError_->setVisible(error.has_value());
    actionError_->setText(error ? fromStd(*error) : QString());
    closing_->setText(uiText("権限が揃ったらサインインしてQRをスマートフォン・タブレットで読み取り、操作する窓を選びます。"
                             "音声は窓を選んだ時に使用し、macOSが許可を求めた場合はこのアプリの要求を確認してください。"));
}

}  // namespace quillon::app
