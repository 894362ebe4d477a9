/*
 * Shows the join model's current phase between a fixed heading and a sign-out button. Changes to
 * the phase or to the login state each ask for a render(). render() rebuilds the middle block from
 * phaseBlock only when the phase differs from the one the block shows. Buttons in the block call
 * back into the join model, either through signIn, which first runs the local-network prompt, or
 * directly to start a new QR.
 */
#include "app/ui/JoinView.h"

#include <chrono>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/ui/PanelWidgets.h"
#include "app/ui/QrImage.h"
#include "app/ui/UiText.h"
#include "host/login/HostLoginMessage.h"

namespace quillon::app {

namespace {

// Side in pixels of the shown QR image, whatever size QrImage makes.
constexpr int kJoinQrSide = 230;

QString expiryTime(std::chrono::system_clock::time_point expiresAt) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(expiresAt.time_since_epoch()).count();
    // Converted to local time by default, so the expiry reads in the Mac's clock.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(millis);
    const QLocale locale;
    // Hours and minutes only: some locales' short form (C among them) still carries seconds.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Strips the seconds field with the separator before it. Example: "HH:mm:ss" becomes "HH:mm"
    // and "h.mm.ss AP" becomes "h.mm AP"; a format without seconds is left as is.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return locale.toString(when.time(), format);
}

}  // namespace

JoinView::JoinView(std::shared_ptr<HostJoinModel> join, const runtime::Observable<HostLoginState>& loginState,
                   std::string servicesId, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      join_(std::move(join)),
      loginState_(loginState),
      servicesId_(std::move(servicesId)),
      hooks_(std::move(hooks)),
      layout_(new QVBoxLayout(this)),
      heading_(makeLabel("joinHeading", this)),
      signOut_(makeButton("joinSignOut", this)),
      rerender_(this, [this] { render(); }) {
    setObjectName("joinView");
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    // Layout order: heading at 0, sign-out at 1, and render() inserts the phase block at index 1
    // between them.
    applyStyle(heading_, TextStyle::headline);
    layout_->addWidget(heading_);
    layout_->addWidget(signOut_);
    connect(signOut_, &QPushButton::clicked, this, [this] {
        if (hooks_.confirmSignOut) hooks_.confirmSignOut();
    });
    phaseWatch_ = join_->phase().observe([this](const HostJoinModel::Phase&) { rerender_.request(); });
    loginWatch_ = loginState_.observe([this](const HostLoginState&) { rerender_.request(); });
    render();
}

// When QrImage cannot make an image, the showing block leaves the picture out and still shows the
// expiry and the link.
std::optional<QImage> JoinView::qr(const std::string& link) { return QrImage::make(link); }

void JoinView::render() {
    heading_->setText(uiText("親の端末で読み取って、このMacを追加します"));
    // The block is made again only when its phase changed: every announcement draws, also one
    // of an unchanged value, and a button made again between a press and its release loses the
    // click.
    const auto phase = join_->phase().get();
    if (!block_ || phase != blockPhase_) {
        if (block_) {
            // The old block is taken out of the layout before deletion, so the new one goes back
            // into the same slot at index 1.
            layout_->removeWidget(block_);
            delete block_;
        }
        block_ = phaseBlock(phase);
        blockPhase_ = phase;
        layout_->insertWidget(1, block_);
    }
    signOut_->setText(uiText("サインアウト"));
    // Sign-out is offered only while the login state is notAdmitted.
    signOut_->setVisible(loginState_.get() == HostLoginState::notAdmitted);
}

void JoinView::signIn(std::string provider) {
    // The prompt runs on every press; whatever it meets, the join starts afterwards.
    if (hooks_.localNetworkPrompt) hooks_.localNetworkPrompt();
    // A provider name starts a sign-in; the new-QR button passes none instead.
    join_->begin(std::move(provider));
}

QWidget* JoinView::phaseBlock(const HostJoinModel::Phase& phase) {
    using Kind = HostJoinModel::Phase::Kind;
    // The block belongs to this view, and render() places it; every button in it dies with it on
    // the next phase change.
    auto* block = new QWidget(this);
    block->setObjectName("joinPhaseBlock");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto newQrButton = [this, block] {
        auto* again = makeButton("joinNewQr", block, uiText("新しいQRを作る"));
        // begin with no provider asks the join model for a new QR without naming a sign-in
        // provider.
        connect(again, &QPushButton::clicked, this, [this] { join_->begin(std::nullopt); });
        return again;
    };

    switch (phase.kind) {
        case Kind::idle: {
            // Without Google sign-in, naming Google would tell a user whose parent device uses
            // it that joining with it works here.
            column->addWidget(makeLabel(
                "joinSignInNote", block,
                hooks_.googleSignIn
                    ? uiText("親の端末と同じAppleまたはGoogleアカウントでサインインしてください。サインインの情報はこの"
                             "MacのKeychainにだけ保存します。")
                    : uiText("親の端末と同じAppleアカウントでサインインしてください。サインインの情報はこのMacの"
                             "Keychainにだけ保存します。"),
                TextStyle::body, true));
            column->addWidget(makeLabel("joinValidityNote", block,
                                        uiText("QRは10分間有効で、1回だけ使えます。親の端末とこのMacを同じプライベート"
                                               "ネットワークにつないでください。"),
                                        TextStyle::body, true));
            // With no services id yet, a preparing note is shown and the Apple button is disabled.
            // The Google button does not depend on the id.
            if (servicesId_.empty()) {
                column->addWidget(
                    makeLabel("joinPreparing", block, uiText("サインインの準備中です"), TextStyle::secondaryCaption));
            }
            auto* row = new QHBoxLayout();
            auto* apple = makeButton("joinSignInApple", block, uiText("Appleでサインイン"));
            apple->setEnabled(!servicesId_.empty());
            connect(apple, &QPushButton::clicked, this, [this] { signIn("apple"); });
            row->addWidget(apple);
            if (hooks_.googleSignIn) {
                auto* google = makeButton("joinSignInGoogle", block, uiText("Googleでサインイン"));
                connect(google, &QPushButton::clicked, this, [this] { signIn("google"); });
                row->addWidget(google);
            }
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
        case Kind::making:
            column->addWidget(makeProgress("joinMaking", block, uiText("QRを作っています")));
            break;
        case Kind::showing: {
            column->addWidget(makeLabel("joinScanInstruction", block,
                                        uiText("親になる端末のカメラでこのQRコードを読み取ってください。"),
                                        TextStyle::body, true));
            if (auto image = qr(phase.qr)) {
                auto* picture = new QLabel(block);
                picture->setObjectName("joinQrImage");
                // Nearest-neighbour scaling keeps the modules sharp.
                picture->setPixmap(QPixmap::fromImage(
                    image->scaled(kJoinQrSide, kJoinQrSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
                picture->setFixedSize(kJoinQrSide, kJoinQrSide);
                picture->setAccessibleName(uiText("このMacへ接続するQRコード"));
                column->addWidget(picture);
            }
            column->addWidget(makeLabel("joinExpiry", block, uiFormat("有効期限: %@", toStd(expiryTime(phase.expiresAt))),
                                        TextStyle::caption));
            // The link is one long token: it breaks anywhere, so all of it stays in view and the
            // box only ever scrolls down.
            auto* link = new QPlainTextEdit(fromStd(phase.qr), block);
            link->setObjectName("joinLink");
            applyStyle(link, TextStyle::monospacedCaption2);
            link->setReadOnly(true);
            link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            link->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            link->setWordWrapMode(QTextOption::WrapAnywhere);
            link->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            link->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            // A fixed 44-pixel box keeps the block's height steady however long the link is.
            link->setFixedHeight(44);
            column->addWidget(link);
            auto* row = new QHBoxLayout();
            auto* copy = makeButton("joinCopyLink", block, uiText("リンクをコピー"));
            // The link is copied into the lambda, so the copy button keeps its text without
            // reading the phase again.
            const QString text = fromStd(phase.qr);
            connect(copy, &QPushButton::clicked, this, [text] {
                QClipboard* clipboard = QGuiApplication::clipboard();
                // Clearing first drops whatever other formats the clipboard held before the text
                // is set.
                clipboard->clear();
                clipboard->setText(text);
            });
            row->addWidget(copy);
            row->addWidget(newQrButton());
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
        case Kind::admitting:
            column->addWidget(makeProgress("joinAdmitting", block, uiText("このMacを追加しています")));
            break;
        case Kind::failed: {
            auto* failure =
                makeLabel("joinFailure", block, fromStd(HostLoginMessage::text(phase.code, hooks_.googleSignIn)),
                          TextStyle::error, true);
            column->addWidget(failure);
            column->addWidget(newQrButton());
            break;
        }
    }
    return block;
}

}  // namespace quillon::app
