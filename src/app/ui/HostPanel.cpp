/*
 * Builds the host panel as one scrolling page: title, guide button, the collapsible notes, the
 * status and error lines, then exactly one of the permission guide, the key-check progress, the
 * JoinView or the AdmittedView, and the quit button. Four observables (permission status,
 * controller status, credential state, login state) each ask rerender_ for a render(). render()
 * rewrites every text and shows the screen that screenFor picks. Failures of the guide loader, of
 * AdmittedView and of sign-out reach the error line through setError. The guide sheet and the
 * sign-out box are child dialogs held by QPointer, and each is deleted before a new one is made.
 */
#include "app/ui/HostPanel.h"

#include <algorithm>
#include <exception>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/AdmittedView.h"
#include "app/ui/PanelWidgets.h"
#include "app/ui/PermissionGuideView.h"
#include "app/ui/UiText.h"

namespace quillon::app {

namespace {

// The title is a key of the table like every other text (the window's own title bar is not).
constexpr const char* kPanelTitle = "Quillon Mac Host";
// The frame's least size; the page grows it when its content needs more.
const QSize kLeastSize(440, 530);

}  // namespace

// hooks_ is moved in before rerender_ is built, and both come before any lambda below that reads
// them.
HostPanel::HostPanel(HostPanelController controller, std::shared_ptr<HostPermissions> permissions,
                     std::shared_ptr<HostJoinModel> join, std::string servicesId, std::string applicationPath,
                     Hooks hooks, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      permissions_(std::move(permissions)),
      join_(std::move(join)),
      hooks_(std::move(hooks)),
      rerender_(this, [this] { render(); }) {
    setObjectName("hostPanel");
    // A window cannot shrink the panel below 440 by 530. Content taller than that scrolls inside
    // pageScroll_ instead of squeezing.
    setMinimumSize(kLeastSize);
    // The page scrolls where the window is shorter than it (a short screen); the window itself
    // asks for the page's whole height (sizeHint).
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    pageScroll_ = new QScrollArea(this);
    pageScroll_->setObjectName("panelPageScroll");
    pageScroll_->setFrameShape(QFrame::NoFrame);
    // Resizable, so the page takes the scroll area's width. With the horizontal bar off, wrapped
    // labels reflow to that width instead of scrolling sideways.
    pageScroll_->setWidgetResizable(true);
    pageScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->addWidget(pageScroll_);
    page_ = new QWidget(pageScroll_);
    page_->setObjectName("panelPage");
    // The filter sees the page's LayoutRequest events and passes them on to the panel (see
    // eventFilter).
    page_->installEventFilter(this);
    auto* page = new QVBoxLayout(page_);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    // Labels and buttons start empty; render() gives every one its text.
    title_ = makeLabel("panelTitle", page_, {}, TextStyle::title);
    page->addWidget(title_);
    showGuide_ = makeButton("panelShowGuide", page_);
    page->addWidget(showGuide_, 0, Qt::AlignLeft);
    connect(showGuide_, &QPushButton::clicked, this, [this] { showSetupGuide(); });

    additionalToggle_ = new QToolButton(page_);
    additionalToggle_->setObjectName("panelAdditionalToggle");
    additionalToggle_->setCheckable(true);
    // Starts open with a down arrow. It is checked before the toggled connection exists, so the
    // lambda below only runs on later clicks and keeps arrow and visibility in step.
    additionalToggle_->setChecked(true);
    additionalToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    additionalToggle_->setArrowType(Qt::DownArrow);
    additionalToggle_->setAutoRaise(true);
    page->addWidget(additionalToggle_, 0, Qt::AlignLeft);
    additional_ = new QWidget(page_);
    additional_->setObjectName("panelAdditional");
    auto* notes = new QVBoxLayout(additional_);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(6);
    additionalAudio_ = makeLabel("panelAdditionalAudio", additional_, {}, TextStyle::caption, true);
    additionalPrompts_ = makeLabel("panelAdditionalPrompts", additional_, {}, TextStyle::caption, true);
    additionalInPerson_ = makeLabel("panelAdditionalInPerson", additional_, {}, TextStyle::caption, true);
    checkAudio_ = makeButton("panelCheckAudio", additional_);
    notes->addWidget(additionalAudio_);
    notes->addWidget(additionalPrompts_);
    notes->addWidget(additionalInPerson_);
    notes->addWidget(checkAudio_, 0, Qt::AlignLeft);
    page->addWidget(additional_);
    connect(additionalToggle_, &QToolButton::toggled, this, [this](bool open) {
        additionalToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        additional_->setVisible(open);
    });
    connect(checkAudio_, &QPushButton::clicked, this, [this] {
        // The hook is optional; without it the button does nothing.
        if (controller_.recheckAudio) controller_.recheckAudio();
    });

    status_ = makeLabel("panelStatus", page_, {}, TextStyle::body, true);
    page->addWidget(status_);
    error_ = makeLabel("panelError", page_, {}, TextStyle::error, true);
    page->addWidget(error_);

    guideScroll_ = new QScrollArea(page_);
    guideScroll_->setObjectName("panelGuideScroll");
    guideScroll_->setWidgetResizable(true);
    guideScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The guide is made without a parent; setWidget hands it to guideScroll_. applicationPath is
    // moved here, so nothing else in the panel keeps it.
    guide_ = new PermissionGuideView(permissions_, std::move(applicationPath), hooks_.quit);
    guideScroll_->setWidget(guide_);
    // The guide takes the room the window offers; the spacer below only keeps the rest at the top.
    page->addWidget(guideScroll_, 10);
    checkingKey_ = makeProgress("panelCheckingKey", page_, {});
    page->addWidget(checkingKey_);
    // servicesId is moved into the join view. Its sign-out button and AdmittedView's both go
    // through confirmSignOut, so one confirmation box serves both screens.
    joinView_ = new JoinView(
        join_, controller_.loginState, std::move(servicesId),
        JoinView::Hooks{hooks_.localNetworkPrompt, [this] { confirmSignOut(); }, hooks_.googleSignIn}, page_);
    page->addWidget(joinView_);
    admitted_ = new AdmittedView(
        controller_, permissions_,
        AdmittedView::Hooks{[this](const QString& text) { setError(text); }, [this] { confirmSignOut(); }}, page_);
    page->addWidget(admitted_);

    quit_ = makeButton("panelQuit", page_);
    page->addWidget(quit_, 0, Qt::AlignLeft);
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (hooks_.quit) hooks_.quit();
    });
    page->addStretch(1);
    pageScroll_->setWidget(page_);

    // Subscriptions are made only after every widget exists, because the callbacks lead to
    // render(), which dereferences each pointer. The Subscription members are declared after
    // rerender_, so they are destroyed before it.
    permissionsWatch_ = permissions_->status().observe([this](const HostPermissionStatus&) { rerender_.request(); });
    statusWatch_ = controller_.status.observe([this](const std::string&) { rerender_.request(); });
    credentialWatch_ =
        controller_.credentialState.observe([this](const HostPanelController::CredentialState&) { rerender_.request(); });
    loginWatch_ = controller_.loginState.observe([this](const HostLoginState&) { rerender_.request(); });
    // The first render fills texts and visibility at once instead of waiting for a change.
    render();
}

// The page's whole height at the frame's width, and never less than the frame's least size; the
// window that holds the panel takes it where the screen has room.
QSize HostPanel::sizeHint() const {
    // The page's layout, not the outer frame's, because the scroll area hides the page's real
    // height from the frame.
    QLayout* column = page_->layout();
    // Example: content needing 300 wide gives width 440; content needing 480 gives 480.
    const int width = std::max(kLeastSize.width(), column->totalMinimumSize().width());
    // Wrapped lines count only through the height they need at that width.
    int height = column->totalMinimumSize().height();
    // Wrapped labels report a minimum only one line high. Asking the height at the chosen width
    // counts all their lines. Example: 700 at width 440 gives a hint of 440 by 700; a result of
    // 400 is raised to 530 below.
    if (column->hasHeightForWidth()) height = std::max(height, column->totalHeightForWidth(width));
    return QSize(width, height).expandedTo(kLeastSize);
}

// What the page needs changes with the screen it shows and the lines it wraps: the panel hears
// of it as of its own layout, so the window that holds it can follow (Qt passes nothing up from
// inside a scroll area, and nothing at all from a top-level widget's updateGeometry).
bool HostPanel::eventFilter(QObject* watched, QEvent* event) {
    // Only the page's own layout requests are forwarded. The posted copy makes the panel appear to
    // need a new layout, so whatever holds it asks sizeHint again.
    if (watched == page_ && event->type() == QEvent::LayoutRequest) {
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
    // The page still receives its event; nothing is filtered out.
    return QWidget::eventFilter(watched, event);
}

// The sheet and the alert are children of the panel and go with it.
HostPanel::~HostPanel() = default;

HostPanel::Screen HostPanel::screenFor(const HostPermissionStatus& permissions,
                                       HostPanelController::CredentialState credential, HostLoginState login) {
    using CredentialState = HostPanelController::CredentialState;
    // Permissions are checked first, so a missing permission shows the guide even while a key is
    // being checked or the host is admitted.
    if (!permissions.ready()) return Screen::permissionGuide;
    if (credential == CredentialState::checking) return Screen::checkingKey;
    // A failed or stopped credential shows no screen. Only the status and error lines stay above
    // the quit button.
    if (credential == CredentialState::failed || credential == CredentialState::stopped) return Screen::none;
    // Example: permissions ready, credential neither checking, failed nor stopped, login admitted
    // gives admitted; any other login state gives join.
    return login == HostLoginState::admitted ? Screen::admitted : Screen::join;
}

HostPanel::Screen HostPanel::screen() const {
    return screenFor(permissions_->status().get(), controller_.credentialState.get(), controller_.loginState.get());
}

void HostPanel::render() {
    // Every text is set again on each render, so all of them pass through uiText in this one
    // place.
    title_->setText(uiText(kPanelTitle));
    showGuide_->setText(uiText("導入手順を表示"));
    additionalToggle_->setText(uiText("離れる前にMacで確認"));
    additionalAudio_->setText(uiText("Macの前で「音声の許可を確認」を押し、このアプリの音声取得を許可してください。確認が出ない"
                                     "場合は、音を出すアプリを開いてから再試行してください。"));
    additionalPrompts_->setText(uiText("QRを表示した時や最初の接続時に「ローカルネットワーク」と、システムのウィンドウピッカーを"
                                       "回避して画面と音声へアクセスする確認が出る場合があります。要求元がこのアプリであることを"
                                       "確かめ、Macで許可してください。"));
    additionalInPerson_->setText(uiText("これらの確認にはスマートフォン・タブレットから答えられません。最初の接続と窓の選択はMacの"
                                        "前で行い、確認を終えてから離れてください。"));
    checkAudio_->setText(uiText("音声の許可を確認"));

    const bool ready = permissions_->status().get().ready();
    // The status line is hidden while permissions are not ready, leaving the guide alone under the
    // notes.
    status_->setVisible(ready);
    // Already a user text: shown as the controller wrote it.
    status_->setText(QString::fromStdString(controller_.status.get()));
    // An absent error hides the line; an empty one would still show it.
    error_->setVisible(errorText_.has_value());
    error_->setText(errorText_.value_or(QString()));

    const Screen current = screen();
    guideScroll_->setVisible(current == Screen::permissionGuide);
    checkingKey_->setVisible(current == Screen::checkingKey);
    // The name is the one makeProgress gives its label: the box's name plus "Label".
    checkingKey_->findChild<QLabel*>("panelCheckingKeyLabel")->setText(uiText("接続鍵を確認しています"));
    joinView_->setVisible(current == Screen::join);
    admitted_->setVisible(current == Screen::admitted);
    quit_->setText(uiText("終了"));
}

void HostPanel::setError(std::optional<QString> text) {
    errorText_ = std::move(text);
    // Each change of the error asks for a render, because the line is drawn only in render().
    rerender_.request();
}

void HostPanel::showSetupGuide() {
    std::string text;
    try {
        // A missing loader takes the same path as a failed one: its message goes to the error line
        // and no sheet opens.
        if (!hooks_.loadSetupGuide) throw std::runtime_error("no setup guide");
        text = hooks_.loadSetupGuide(hooks_.googleSignIn);
    } catch (const std::exception& error) {
        setError(QString::fromStdString(error.what()));
        return;
    }
    // A successful load clears any earlier error before the sheet appears.
    setError(std::nullopt);
    // A fresh sheet every time, so pressing again presents the guide afresh.
    delete guideSheet_.data();
    auto* sheet = new QDialog(this);
    sheet->setObjectName("setupGuideSheet");
    // Closing frees the dialog, which nulls guideSheet_.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedSize(560, 500);
    auto* column = new QVBoxLayout(sheet);
    auto* header = new QHBoxLayout();
    header->addWidget(makeLabel("setupGuideTitle", sheet, uiText("導入手順"), TextStyle::headline));
    header->addStretch(1);
    auto* close = makeButton("setupGuideClose", sheet, uiText("閉じる"));
    header->addWidget(close);
    column->addLayout(header);
    auto* body = new QPlainTextEdit(sheet);
    body->setObjectName("setupGuideText");
    body->setReadOnly(true);
    body->setPlainText(QString::fromStdString(text));  // shown verbatim, never looked up
    column->addWidget(body);
    connect(close, &QPushButton::clicked, sheet, &QDialog::close);
    guideSheet_ = sheet;
    // open() shows the sheet window-modal and returns at once; the panel goes on rendering
    // underneath.
    sheet->open();
}

void HostPanel::confirmSignOut() {
    // A second press while the box is showing keeps that box instead of stacking another.
    if (confirmation_ && confirmation_->isVisible()) return;
    // Drops a leftover box that is hidden but not yet deleted.
    delete confirmation_.data();
    auto* box = new QMessageBox(this);
    box->setObjectName("signOutConfirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(uiText("サインアウトしますか？"));
    box->setInformativeText(uiText("受付を止め、このMacを親の端末の一覧から外します。もう一度使うには、サインインとQRの"
                                   "読み取りが必要です。"));
    QPushButton* confirm = box->addButton(uiText("サインアウト"), QMessageBox::DestructiveRole);
    confirm->setObjectName("signOutConfirm");
    QPushButton* cancel = box->addButton(uiText("キャンセル"), QMessageBox::RejectRole);
    cancel->setObjectName("signOutCancel");
    // Cancel is the default, so pressing Return does not sign out.
    box->setDefaultButton(cancel);
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The sign-out ends later on the main executor. The guarded pointer lets the callback see
        // that the panel was destroyed meanwhile and do nothing.
        QPointer<HostPanel> panel(this);
        controller_.startSignOut([panel](std::exception_ptr error) {
            if (!panel) return;
            if (!error) {
                // Success clears any error left by an earlier attempt.
                panel->setError(std::nullopt);
                return;
            }
            try {
                // Rethrowing is the only way to reach the message inside an exception_ptr.
                // Exceptions not derived from std::exception get a fixed text.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                panel->setError(QString::fromStdString(e.what()));
            } catch (...) {
                panel->setError(QStringLiteral("unknown error"));
            }
        });
    });
    confirmation_ = box;
    box->open();
}

}  // namespace quillon::app
