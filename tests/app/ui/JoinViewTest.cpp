/*
 * Tests JoinView, the block that signs this computer in and shows a join QR, against a fake login
 * service and a real HostJoinModel on the UI test executor. The fixture builds the model and the
 * view together. Helpers drive a sign-in to the showing phase by resuming the fake's pending
 * request. The destructor unwinds every coroutine that is still waiting. Tests read widgets by
 * object name, count hook calls and check which providers the fake was asked for, while two
 * standalone tests read the QR image itself, once through zbarimg and once bit by bit from its
 * format information.
 */
#include "app/ui/JoinView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "UiTestSupport.h"
#include "app/ui/QrImage.h"
#include "app/ui/UiText.h"
#include "host/core/HostL10n.h"
#include "host/login/HostLoginMessage.h"
#include "host/shell/HostPermissions.h"
#include "runtime/OneShot.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "support/login/FakeHostLoginService.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon::app {
namespace {

using namespace std::chrono_literals;
using Kind = HostJoinModel::Phase::Kind;
using testing::click;
using testing::labelText;
using testing::runUntil;
using testing::shown;

// The join model's wait before it asks the registry again: held until the test ends.
runtime::Awaitable<void> heldJoinRetry(runtime::OneShot<void> gate) { co_await gate.wait(); }

// makeView may be called more than once in a test, replacing join and view, so the loop tests
// discard the old model themselves before the next pass.
class JoinViewTest : public ::testing::Test {
protected:
    // The defaults give a view with a services id, Google offered and a 480 pixel width; an empty
    // servicesId or googleSignIn false exercises the disabled Apple and missing Google paths.
    void makeView(std::string servicesId = "dev.brenvik.quillon.signin", bool googleSignIn = true, int width = 480) {
        // The admission callback only counts, and the retry delay ignores its duration and waits
        // on retryGate, so no retry the model schedules can run before the destructor resumes the
        // gate.
        join = HostJoinModel::create(
            login, [this] { ++admissions; }, main.executor(), std::chrono::system_clock::now,
            [gate = retryGate](std::chrono::nanoseconds) { return heldJoinRetry(gate); });
        // The hooks count sign-in prompts and sign-out requests instead of opening anything; the
        // third field decides whether the Google button exists.
        view =
            std::make_unique<JoinView>(join, loginState, servicesId,
                                       JoinView::Hooks{[this] { ++prompts; }, [this] { ++signOutAsks; }, googleSignIn});
        view->resize(width, 600);
        view->show();
        // settleUi lets the first layout and queued work run, so a test can read the widgets at
        // once.
        testing::settleUi();
    }

    // The order matters: the model is discarded so no new work starts, the held retry is released,
    // and every request still pending in the fake is failed so each awaiting coroutine finishes
    // before the view goes away.
    ~JoinViewTest() override {
        if (join) join->discard();
        retryGate.resume();
        for (auto& pending : login->pendingRequests) pending.fail(vellicor::VellicorError("request_gone"));
        view.reset();
        testing::settleUi();
    }

    // runUntil polls the phase; only if it succeeds does the comma expression settle the UI and
    // yield true, so the view has redrawn for the new phase before the test inspects it.
    bool phaseIs(Kind kind) {
        return runUntil([&] { return join->phase().get().kind == kind; }) && (testing::settleUi(), true);
    }

    // Signs in with Google and shows `request`.
    void show(const std::shared_ptr<quillon::testing::FakeHostJoinRequest>& request) {
        click(view.get(), "joinSignInGoogle");
        ASSERT_TRUE(runUntil([&] { return login->pendingRequests.size() == 1; }));
        // The fake's pending operation resolves to the base type, while the test keeps its own
        // pointer to set outcomes and resume the reply later.
        login->pendingRequests[0].resume(std::shared_ptr<HostJoinRequest>(request));
        ASSERT_TRUE(phaseIs(Kind::showing));
    }

    // Declared first, so the executor it supplies is destroyed after the model and view members.
    testing::UiMain main;
    std::shared_ptr<quillon::testing::FakeHostLoginService> login =
        std::make_shared<quillon::testing::FakeHostLoginService>();
    // Signed out by default; tests set other states to make the sign-out button appear.
    runtime::Observable<HostLoginState> loginState{HostLoginState::signedOut};
    std::shared_ptr<HostJoinModel> join;
    std::unique_ptr<JoinView> view;
    runtime::OneShot<void> retryGate;
    // Incremented by the hooks and the admission callback; tests compare them with the prompts,
    // sign-outs and admissions they expect.
    int prompts = 0;
    int signOutAsks = 0;
    int admissions = 0;
};

QPlainTextEdit& linkBox(QWidget* root) { return testing::require<QPlainTextEdit>(root, "joinLink"); }

// The expiry ten minutes ahead gives the expiry label a time to show.
std::shared_ptr<quillon::testing::FakeHostJoinRequest> joinRequest(std::string link) {
    auto request = std::make_shared<quillon::testing::FakeHostJoinRequest>();
    request->link = std::move(link);
    request->expiry = std::chrono::system_clock::now() + 600s;
    return request;
}

TEST_F(JoinViewTest, SignedOutIdleOffersBothSignInsAndNoSignOut) {
    makeView();
    QWidget* root = view.get();
    EXPECT_EQ(labelText(root, "joinHeading"), uiText("親の端末で読み取って、このMacを追加します").toStdString());
    EXPECT_TRUE(shown(root, "joinSignInNote"));
    EXPECT_TRUE(shown(root, "joinValidityNote"));
    EXPECT_FALSE(shown(root, "joinPreparing"));
    EXPECT_TRUE(testing::require<QPushButton>(root, "joinSignInApple").isEnabled());
    EXPECT_FALSE(shown(root, "joinSignOut")) << "a signed-out computer has nothing to sign out";

    // notAdmitted counts as signed in for this button, and clicking it only reaches the sign-out
    // hook.
    loginState.set(HostLoginState::notAdmitted);
    testing::settleUi();
    EXPECT_TRUE(shown(root, "joinSignOut"));
    click(root, "joinSignOut");
    EXPECT_EQ(signOutAsks, 1);
}

// A drawing that changes nothing the block shows keeps its buttons: a press held across it
// still clicks when it is released, as a user's does.
TEST_F(JoinViewTest, APressHeldAcrossADrawingStillClicks) {
    makeView();
    QPointer<QPushButton> apple = &testing::require<QPushButton>(view.get(), "joinSignInApple");
    const QPointF middle = QRectF(apple->rect()).center();
    // Sends the events straight to the button at its centre, bypassing the window, so press and
    // release reach exactly this widget.
    const auto mouse = [&](QEvent::Type type, Qt::MouseButtons held) {
        QMouseEvent event(type, middle, apple->mapToGlobal(middle), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(apple, &event);
    };
    // The press stays held while the login state is set twice to the same value; had either redraw
    // rebuilt the block, the QPointer would now be null.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    loginState.set(HostLoginState::notAdmitted);
    loginState.set(HostLoginState::notAdmitted);
    testing::settleUi();
    ASSERT_TRUE(apple) << "the button under the held press was made again";
    // The release carries no held buttons, as after a real release, so press and release on the
    // same live button make one click.
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(prompts, 1);
    // The Apple click prompts once and makes the model ask the fake for the apple provider.
    EXPECT_TRUE(runUntil([&] { return login->providers == std::vector<std::string>{"apple"}; }));
}

TEST_F(JoinViewTest, WithoutAServicesIdAppleWaitsAndGoogleStillStarts) {
    // With an empty services id the view shows the preparing note and disables Apple, while Google
    // still proceeds.
    makeView("");
    QWidget* root = view.get();
    EXPECT_TRUE(shown(root, "joinPreparing"));
    EXPECT_FALSE(testing::require<QPushButton>(root, "joinSignInApple").isEnabled());
    click(root, "joinSignInGoogle");
    EXPECT_EQ(prompts, 1);
    ASSERT_TRUE(phaseIs(Kind::making));
    EXPECT_EQ(login->providers, std::vector<std::string>{"google"});
    EXPECT_TRUE(shown(root, "joinMaking"));
    EXPECT_EQ(labelText(root, "joinMakingLabel"), uiText("QRを作っています").toStdString());
    // joinPhaseBlock holds the per-phase widgets; an empty button list proves the making phase
    // offers no button at all.
    EXPECT_TRUE(view->findChild<QWidget*>("joinPhaseBlock")->findChildren<QPushButton*>().isEmpty())
        << "no button while the QR is being made";
}

TEST_F(JoinViewTest, ShowingDrawsTheQrTheExpiryAndTheLinkAndCopiesIt) {
    // The default locale is saved and set to C so the expected expiry text does not depend on the
    // machine's locale; it is restored once the expiry is checked.
    const QLocale previousLocale;
    QLocale::setDefault(QLocale::c());
    makeView();
    auto request = joinRequest("https://join.example/join/quillon#vcq4:abc");
    show(request);
    QWidget* root = view.get();
    auto& image = testing::require<QLabel>(root, "joinQrImage");
    // The QR label has a fixed 230 by 230 size and a non-empty accessible name, so a screen reader
    // has something to announce for the image.
    EXPECT_EQ(image.size(), QSize(230, 230));
    EXPECT_FALSE(image.accessibleName().isEmpty());
    // The expiry goes through milliseconds since the epoch because QDateTime::fromMSecsSinceEpoch
    // takes that and yields local time.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(request->expiry.time_since_epoch());
    const QTime expiry = QDateTime::fromMSecsSinceEpoch(millis.count()).time();
    const QString time = QLocale().toString(expiry, QStringLiteral("HH:mm"));  // the C locale's hours and minutes
    EXPECT_EQ(labelText(root, "joinExpiry"), uiFormat("有効期限: %@", time.toStdString()).toStdString());
    QLocale::setDefault(previousLocale);
    EXPECT_EQ(linkBox(root).toPlainText().toStdString(), request->link);

    click(root, "joinCopyLink");
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text().toStdString(), request->link);
    // Only plain text goes on the clipboard, with no other format alongside it.
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});

    // A new QR keeps the provider and raises no prompt.
    click(root, "joinNewQr");
    // A new QR starts a second request with the provider used before, seen as the fake's second
    // recorded provider, and raises no further prompt.
    ASSERT_TRUE(runUntil([&] { return login->providers.size() == 2; }));
    EXPECT_EQ(login->providers[1], "google");
    EXPECT_EQ(prompts, 1);
}

// A link is one long token; the box breaks it anywhere and scrolls only downwards.
TEST_F(JoinViewTest, TheLinkBoxWrapsTheWholeLinkAnywhereAndNeverScrollsSideways) {
    makeView("dev.brenvik.quillon.signin", true, 320);
    // A 39 character prefix, 180 letters and a 19 character suffix make a 238 character link
    // without spaces, far wider than the 320 pixel view.
    const std::string link = "https://join.example/join/quillon#vcq4:" + std::string(180, 'A') + "_192.168.1.20:54321";
    show(joinRequest(link));
    auto& box = linkBox(view.get());
    EXPECT_EQ(box.toPlainText().toStdString(), link);
    // The box has a fixed 44 pixel height, so most of the wrapped link lies below and is reached
    // with the vertical scroll bar.
    EXPECT_EQ(box.height(), 44);
    EXPECT_FALSE(box.horizontalScrollBar()->isVisible());
    EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(box.verticalScrollBar()->maximum(), 0) << "the rest of the link is reached by scrolling down";
    // Every laid-out line of every block must fit the viewport width, and counting them proves the
    // link was broken into more than two lines.
    const int room = box.viewport()->width();
    int lines = 0;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        ASSERT_TRUE(layout);
        for (int i = 0; i < layout->lineCount(); ++i) {
            ++lines;
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), room) << "line " << i << " runs out of the box";
        }
    }
    EXPECT_GT(lines, 2);
}

// Without a Google client id the build could only fail a Google sign-in, so it offers none.
TEST_F(JoinViewTest, GoogleSignInIsOfferedOnlyWhenTheBuildHasAClientId) {
    // Each pass builds a fresh view and model, then drops the view and discards the model itself,
    // so the next makeView starts clean.
    for (const bool google : {true, false}) {
        SCOPED_TRACE(google);
        makeView("dev.brenvik.quillon.signin", google);
        QWidget* root = view.get();
        // shown gives a pointer that is null for a missing or hidden button, so comparing with
        // nullptr turns it into a bool.
        EXPECT_EQ(shown(root, "joinSignInGoogle") != nullptr, google);
        EXPECT_TRUE(testing::require<QPushButton>(root, "joinSignInApple").isEnabled());
        view.reset();
        join->discard();
        testing::settleUi();
    }
}

// The sentences that say which account to sign in with name Google only where the build offers
// it: a user whose parent device uses Google must not read that joining with it works here.
TEST_F(JoinViewTest, TheAccountSentencesNameOnlyTheSignInsTheBuildOffers) {
    // Each row pairs a language and a Google setting with the exact sign-in note and the exact
    // failure text for a sign-in to another account.
    struct Row {
        const char* language;
        bool googleSignIn;
        std::string note;
        std::string otherAccount;
    };
    const std::vector<Row> rows = {
        {"ja_JP.UTF-8", true,
         "親の端末と同じAppleまたはGoogleアカウントでサインインしてください。サインインの情報はこのコンピュータの"
         "キーリングにだけ保存します。",
         "親の端末とこのコンピュータで別のアカウントが使われています。同じAppleまたはGoogleアカウントでサインイン"
         "してください。"},
        {"ja_JP.UTF-8", false,
         "親の端末と同じAppleアカウントでサインインしてください。サインインの情報はこのコンピュータのキーリングに"
         "だけ保存します。",
         "親の端末とこのコンピュータで別のアカウントが使われています。同じAppleアカウントでサインインしてください。"},
        {"en_US.UTF-8", true,
         "Sign in with the same Apple or Google account as the parent device. The sign-in is kept only in this "
         "computer's keyring.",
         "The parent device and this computer use different accounts. Sign in with the same Apple or Google account."},
        {"en_US.UTF-8", false,
         "Sign in with the same Apple account as the parent device. The sign-in is kept only in this computer's "
         "keyring.",
         "The parent device and this computer use different accounts. Sign in with the same Apple account."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language) + (row.googleSignIn ? ", with Google" : ", Apple alone"));
        // LANG and the staged resources decide which catalog this pass's view reads.
        testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANG", row.language}});
        env.useStagedResources();
        makeView("dev.brenvik.quillon.signin", row.googleSignIn);
        EXPECT_EQ(labelText(view.get(), "joinSignInNote"), row.note);
        // The count before the click is taken because requests from earlier passes may still be
        // listed in the fake.
        const auto asked = login->pendingRequests.size();
        click(view.get(), "joinSignInApple");
        ASSERT_TRUE(runUntil([&] { return login->pendingRequests.size() == asked + 1; }));
        // Failing with other_account must give the localized sentence followed by the raw code in
        // parentheses.
        login->pendingRequests.back().fail(vellicor::VellicorError("other_account"));
        ASSERT_TRUE(phaseIs(Kind::failed));
        EXPECT_EQ(labelText(view.get(), "joinFailure"), row.otherAccount + " (other_account)");
        view.reset();
        join->discard();
        testing::settleUi();
    }
}

TEST_F(JoinViewTest, AnUnencodableLinkLeavesTheBlockWithoutImageButWithTheLink) {
    makeView();
    // 8000 characters are more than JoinView::qr encodes, so the image stays hidden while the link
    // and its copy button remain.
    show(joinRequest(std::string(8000, 'x')));
    EXPECT_FALSE(shown(view.get(), "joinQrImage"));
    EXPECT_TRUE(shown(view.get(), "joinLink"));
    EXPECT_TRUE(shown(view.get(), "joinCopyLink"));
}

TEST_F(JoinViewTest, AdmittingThenAdmittedReturnsToIdle) {
    makeView();
    auto request = joinRequest("https://join.example/join/quillon#x");
    // One null exception_ptr outcome means the single send succeeds; resuming the reply with true
    // then lets the model admit and call the admission counter.
    request->sendAddOutcomes = {nullptr};
    show(request);
    request->reply.resume(true);
    ASSERT_TRUE(runUntil([&] { return admissions == 1; }));
    testing::settleUi();
    // After admission the block returns to its idle form, where the Google button shows again.
    EXPECT_TRUE(shown(view.get(), "joinSignInGoogle"));
}

TEST_F(JoinViewTest, AdmittingShowsProgressOnly) {
    makeView();
    auto request = joinRequest("https://join.example/join/quillon#x");
    // The only send outcome is a network error, so admission cannot complete and the phase can be
    // observed at admitting; any retry wait is held on retryGate.
    request->sendAddOutcomes = {std::make_exception_ptr(vellicor::VellicorError("network"))};
    show(request);
    request->reply.resume(true);
    ASSERT_TRUE(phaseIs(Kind::admitting));
    EXPECT_TRUE(shown(view.get(), "joinAdmitting"));
    EXPECT_EQ(labelText(view.get(), "joinAdmittingLabel"), uiText("このMacを追加しています").toStdString());
    // Admitting shows a progress label and no buttons.
    EXPECT_TRUE(view->findChild<QWidget*>("joinPhaseBlock")->findChildren<QPushButton*>().isEmpty());
}

TEST_F(JoinViewTest, FailureShowsTheMessageAndRetriesWithTheSameProvider) {
    makeView();
    click(view.get(), "joinSignInApple");
    ASSERT_TRUE(runUntil([&] { return login->pendingRequests.size() == 1; }));
    // Failing the Apple request moves the phase to failed, and the label must equal
    // HostLoginMessage's text for the code.
    login->pendingRequests[0].fail(vellicor::VellicorError("signin_failed"));
    ASSERT_TRUE(phaseIs(Kind::failed));
    EXPECT_EQ(labelText(view.get(), "joinFailure"), HostLoginMessage::text("signin_failed"));
    EXPECT_FALSE(shown(view.get(), "joinSignOut")) << "signed out: no sign-out in the failed block either";
    click(view.get(), "joinNewQr");
    ASSERT_TRUE(runUntil([&] { return login->providers.size() == 2; }));
    // The retry records apple a second time and raises no new prompt.
    EXPECT_EQ(login->providers, (std::vector<std::string>{"apple", "apple"}));
    EXPECT_EQ(prompts, 1);
}

// A Japanese reader on this desktop reads its own words: this computer, its keyring, its
// settings; never the other platform's.
TEST_F(JoinViewTest, JapaneseScreensNameThisDesktopsThings) {
    testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANG", "ja_JP.UTF-8"}});
    env.useStagedResources();
    makeView();
    struct Row {
        const char* where;
        std::string text;
        const char* word;
    };
    // The transport row's source string itself names the other platform's product, so it passes
    // only if the Japanese catalog replaces that word in the formatted text.
    const std::vector<Row> rows = {
        {"join heading", labelText(view.get(), "joinHeading"), "このコンピュータ"},
        {"join sign-in note", labelText(view.get(), "joinSignInNote"), "キーリング"},
        {"join validity note", labelText(view.get(), "joinValidityNote"), "このコンピュータ"},
        {"sign-in failure", HostLoginMessage::text("keychain"), "キーリング"},
        {"sign-in failure", HostLoginMessage::text("local_network_denied"), "設定で許可"},
        {"settings failure", uiText(HostPermissions::settingsFailedText).toStdString(), "設定を開けません"},
        {"transport status",
         HostL10n::format("通信部品が終了しました（%d）。「このMacを接続」から受付を再開してください。", {"1"}),
         "「このコンピュータを接続」"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        EXPECT_NE(row.text.find(row.word), std::string::npos) << row.text;
        // A plain byte search is enough because both the texts and the words are UTF-8.
        for (const char* foreign : {"Mac", "Keychain", "システム設定", "macOS"}) {
            EXPECT_EQ(row.text.find(foreign), std::string::npos) << row.text;
        }
    }
}

// The image decodes, with a real reader, to exactly the join link.
TEST(JoinQrTest, TheImageDecodesToTheJoinLink) {
    // Creates the application object that JoinView::qr runs under; no view is made.
    testing::uiApplication();
    const std::string link = "https://join.example/join/quillon#vcq4:AAECAwQFBgcICQoLDA0ODw-_192.168.1.20:54321";
    auto image = JoinView::qr(link);
    ASSERT_TRUE(image);
    // A QR image is square, whatever its size.
    EXPECT_EQ(image->width(), image->height());
    const auto file = std::filesystem::path(QUILLON_TEST_BINARY_DIR) / "tests" / "artefacts" / "join-qr.png";
    std::filesystem::create_directories(file.parent_path());
    // Scaled up six times before saving so each module spans several pixels for the reader; the
    // file goes under the test artefacts folder.
    ASSERT_TRUE(image->scaled(image->width() * 6, image->height() * 6).save(QString::fromStdString(file.string())));

    // QUILLON_ZBARIMG is the reader's path from the build; --raw prints only the decoded text, -q
    // drops the summary, and the path is single-quoted for the shell.
    const std::string command = std::string(QUILLON_ZBARIMG) + " --raw -q '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string decoded;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) decoded += buffer;
    // zbarimg exits nonzero when it finds no code, so a zero status is required before the text is
    // compared.
    ASSERT_EQ(::pclose(pipe), 0) << "zbarimg found no code";
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    // The trailing newlines the reader adds were stripped, so the decoded text must equal the link
    // exactly.
    EXPECT_EQ(decoded, link);
}

// The format information of the code in the image, read as a reader reads it: 15 bits, bit 0
// first, once around the top-left finder and once split between the other two finders.
struct QrFormat {
    // Bit i of each field is the module at the i-th position of its path; in a valid code the two
    // are equal.
    int nearTopLeft = 0;
    int nearTheOthers = 0;
};

// Reads the unscaled image, taking each pixel as one module: n is the symbol's width in modules
// without the quiet zone on both sides, and a pixel darker than mid-grey counts as 1.
QrFormat readFormat(const QImage& image) {
    const int q = QrImage::quietZone;
    const int n = image.width() - 2 * q;
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x + q, y + q)) < 128 ? 1 : 0; };
    QrFormat format;
    for (int i = 0; i < 15; ++i) {
        // Column 8 downwards (skipping the timing row), then row 8 leftwards (skipping the timing column).
        const int x1 = i < 8 ? 8 : (i == 8 ? 7 : 14 - i);
        // Traced: i 0 to 5 give (8,0) to (8,5), i 6 and 7 give (8,7) and (8,8), i 8 gives (7,8),
        // and i 9 to 14 give (5,8) to (0,8).
        const int y1 = i < 6 ? i : (i < 8 ? i + 1 : 8);
        // Row 8 from the right edge, then column 8 up to the bottom edge.
        const int x2 = i < 8 ? n - 1 - i : 8;
        const int y2 = i < 8 ? 8 : n - 15 + i;
        // Each dark module sets bit i, so the first position of each path is the least significant
        // bit.
        format.nearTopLeft |= dark(x1, y1) << i;
        format.nearTheOthers |= dark(x2, y2) << i;
    }
    return format;
}

// The masked BCH(15,5) codeword of five format bits: the level (L 01, M 00, Q 11, H 10) and the mask.
int formatCodeword(int data) {
    // Shifts the five data bits up by ten and divides by 0x537 as a binary polynomial: each set
    // bit from 14 down to 10 is cleared by XOR with 0x537 moved under it, leaving a ten-bit
    // remainder.
    int remainder = data << 10;
    for (int bit = 14; bit >= 10; --bit) {
        if (remainder & (1 << bit)) remainder ^= 0x537 << (bit - 10);
    }
    // The data bits sit above the remainder and the whole is XORed with 0x5412; for data 0 the
    // remainder is 0, so the codeword is 0x5412 itself.
    return ((data << 10) | remainder) ^ 0x5412;
}

// The level is asserted from the code's own format bits, not only through a reader that would
// read a code of any level.
TEST(JoinQrTest, TheCodeCarriesErrorCorrectionLevelM) {
    testing::uiApplication();
    // Three lengths, from a short link to one of 434 characters, so codes of different sizes are
    // checked.
    const std::vector<std::string> links = {
        "https://join.example/join/quillon#x",
        "https://join.example/join/quillon#vcq4:AAECAwQFBgcICQoLDA0ODw-_192.168.1.20:54321",
        "https://join.example/join/quillon#" + std::string(400, 'q'),
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.size());
        const auto image = JoinView::qr(link);
        ASSERT_TRUE(image);
        const auto format = readFormat(*image);
        // Both copies of the format information must agree before one of them is decoded.
        EXPECT_EQ(format.nearTopLeft, format.nearTheOthers);
        std::optional<int> data;
        // All 32 five-bit values are tried and a matching one is kept.
        for (int candidate = 0; candidate < 32; ++candidate) {
            if (formatCodeword(candidate) == format.nearTopLeft) data = candidate;
        }
        ASSERT_TRUE(data) << "no valid format information: " << format.nearTopLeft;
        // The top two of the five bits are the level, so M requires data below 8.
        EXPECT_EQ(*data >> 3, 0b00) << "error-correction level bits " << (*data >> 3) << ", M is 00";
    }
}

}  // namespace
}  // namespace quillon::app
