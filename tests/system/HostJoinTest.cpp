// The built quillon-host joining the user's account as a user does it: nothing kept at the
// start; the panel's Apple sign-in opens the browser (a fake one, named by $BROWSER for
// xdg-open), whose return the test plays like Apple's return page would, with a token from a
// fake provider served under QUILLON_SIGNIN_BASE; the QR is read off the screen and answered by
// the parent device, a process of its own; the host is admitted through the fake registry,
// listens and serves; stopping and signing out happen through the panel, clicked with XTEST.
#include <fstream>

#include "PanelDriver.h"
#include "PrivateNetwork.h"
#include "SystemHost.h"
#include "host/login/HostLoginConstants.h"
#include "support/signin/FakeBrowser.h"
#include "support/signin/FakeHttpServer.h"
#include "support/signin/TokenMinter.h"

namespace quillon::systemtest {
namespace {

constexpr const char* kJoinSubject = "001234.join-user";
constexpr const char* kParentAudience = "dev.brenvik.quillon";
constexpr const char* kAppleIssuer = "https://appleid.apple.com";
constexpr const char* kPanelTitle = "Quillon Mac Host";

// The panel's buttons, top to bottom (the three above the screen's own are the setup guide,
// the disclosure and the audio check; the quit button is last).
struct PanelScreen {
    std::size_t controls;  // how many it shows
    std::string name;
};
// A build without a Google client id offers Apple's sign-in alone.
const PanelScreen kJoinIdle{5, "join"};         // ..., "Appleでサインイン", "終了"
const PanelScreen kAdmitted{7, "admitted"};     // ..., "権限を再確認", start/stop, "サインアウト", "終了"
constexpr std::size_t kAppleSignInFromEnd = 2;  // on the join screen
constexpr std::size_t kStartStopFromEnd = 3;    // on the admitted screen
constexpr std::size_t kSignOutFromEnd = 2;      // on the admitted screen

// The identity provider the host is pointed at: the key sets under QUILLON_SIGNIN_BASE, and the
// tokens Apple would issue, minted here.
class JoinProvider {
public:
    void publish(const std::vector<json>& keys) {
        const auto set = signin_support::TokenMinter::jwks(keys);
        server_.answer("/apple/auth/keys", signin_support::CannedResponse(200, set));
        server_.answer("/google/oauth2/v3/certs", signin_support::CannedResponse(200, set));
    }
    std::string base() const { return server_.url(""); }
    int keySetFetches() const { return server_.hits("/apple/auth/keys"); }

    static std::string appleToken(const std::string& audience, const std::string& nonce) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return signin_support::TokenMinter::key(0).mint(
            signin_support::TokenMinter::claims(kAppleIssuer, audience, nonce, now, now + 600, kJoinSubject));
    }

private:
    signin_support::FakeHttpServer server_;
};

// The browser xdg-open starts: a script that notes each address it is given.
struct BrowserScript {
    explicit BrowserScript(const fs::path& home) : script(home / "fake-browser"), log(home / "browser.log") {
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path script;
    fs::path log;
};

// The parent device: the package's reading side of pairing in a process of its own.
class ParentDevice {
public:
    explicit ParentDevice(const fs::path& logFile)
        : process_(QUILLON_PARENT_DEVICE, {kJoinSubject, kParentAudience, std::string(HostLoginConstants::servicesId)},
                   TestProcess::Options{true, true, {}, logFile.string()}) {}

    // Its line that starts with `tag` + " ", without the tag; none within the bound.
    std::optional<std::string> line(const std::string& tag, std::chrono::milliseconds bound = 60s) {
        const auto text = process_.readLine(bound);
        if (!text || text->rfind(tag + " ", 0) != 0) {
            unexpected_ = text.value_or("(nothing)");
            return std::nullopt;
        }
        return text->substr(tag.size() + 1);
    }
    // The provider's key set, then the QR it reads.
    bool scan(const std::string& keySet, const std::string& qr) { return process_.write(keySet + "\n" + qr + "\n"); }
    const std::string& unexpected() const { return unexpected_; }

private:
    TestProcess process_;
    std::string unexpected_;
};

// The host's kept items: the device key (its account and the key itself), the kept sign-in and
// the admitted marker.
struct KeptItems {
    std::optional<vellicor::Bytes> deviceKeyAccount;
    std::optional<vellicor::Bytes> deviceKey;
    std::optional<vellicor::Bytes> signIn;
    std::optional<vellicor::Bytes> admitted;
    bool none() const { return !deviceKeyAccount && !deviceKey && !signIn && !admitted; }
};

KeptItems keptItems() {
    auto keychain = std::make_shared<quillon::platform::SecretServiceKeychain>();
    auto read = [&](const char* service, const std::string& item) {
        return vellicor::KeychainPassStore(service, std::nullopt, keychain).read(item);
    };
    const auto account = vellicor::DeviceKeys::accountHash("apple", kJoinSubject);
    return KeptItems{read(quillon::HostLoginStack::keyholesService, "keyhole"),
                     read(quillon::HostLoginStack::keyholesService, "keyhole:" + account),
                     read(quillon::HostLoginStack::formService, vellicor::LocalForm::kSigninItem),
                     read(quillon::HostLoginStack::admittedService, quillon::LibraryHostLogin::admittedItem)};
}

std::optional<std::string> hostDeviceKey() {
    auto keychain = std::make_shared<quillon::platform::SecretServiceKeychain>();
    vellicor::DeviceKeys keys(std::make_shared<vellicor::KeychainPassStore>(quillon::HostLoginStack::keyholesService,
                                                                            std::nullopt, keychain));
    return keys.publicKey();
}

fs::path artefact(const std::string& name) {
    const auto folder = fs::path(QUILLON_TEST_BINARY_DIR) / "tests" / "artefacts";
    fs::create_directories(folder);
    return folder / name;
}

// A picture the test read, copied where it outlives the run, for a failure's message.
fs::path kept(const fs::path& picture) {
    const auto file = artefact("join-" + picture.filename().string());
    std::error_code ignored;
    fs::copy_file(picture, file, fs::copy_options::overwrite_existing, ignored);
    return file;
}

// Where the panel's picture of the moment went, for a failure's message.
std::string pictured(PanelDriver& driver, std::uint32_t panel, const std::string& name) {
    const auto file = artefact("join-" + name + ".ppm");
    return driver.grab(panel, file) ? "the panel is pictured in " + file.string() : "the panel could not be pictured";
}

// Where the window is on the screen, for a failure's message: a picture is read from the screen,
// so a window reaching past its edge cannot be pictured.
std::string placed(PanelDriver& driver, std::uint32_t window) {
    const auto at = driver.placement(window);
    const auto screen = driver.screen();
    const auto size = [](const PanelDriver::Box& box) {
        return std::to_string(box.width) + "x" + std::to_string(box.height);
    };
    return (at ? "the window is at " + std::to_string(at->x) + "," + std::to_string(at->y) + " " + size(*at)
               : std::string("the window is gone")) +
           " on a " + size(screen) + " screen";
}

// What the registry was asked and answered, one request a line.
std::string registrySeen(const fakes::FakeRegistry& registry) {
    std::string text;
    for (const auto& seen : registry.requests()) {
        text += "\n  " + seen.target + (seen.verified ? "" : " (header: " + seen.problem + ")") +
                (seen.answeredError.empty() ? "" : " -> " + seen.answeredError);
    }
    return text;
}

// The host's environment besides the run's own: the fake browser for xdg-open on a desktop it
// does not recognise, and the fake provider.
std::vector<std::string> joinEnvironment(const BrowserScript& browser, const JoinProvider& provider) {
    return {"BROWSER=" + browser.script.string(),
            "QUILLON_SIGNIN_BASE=" + provider.base(),
            "XDG_CURRENT_DESKTOP=",
            "DESKTOP_SESSION=",
            "KDE_FULL_SESSION=",
            "GNOME_DESKTOP_SESSION_ID="};
}

// Waits until the panel shows `screen`; its buttons then, else none with the reason in `why`.
std::optional<std::vector<PanelDriver::Box>> shown(PanelDriver& driver, std::uint32_t panel, const PanelScreen& screen,
                                                   std::string& why) {
    // The same buttons in two pictures in a row: the window has settled on its size and layout.
    std::vector<PanelDriver::Box> boxes;
    const bool seen = eventually(
        [&] {
            const auto picture = driver.picture(panel);
            auto latest = picture ? PanelDriver::controls(*picture) : std::vector<PanelDriver::Box>{};
            const bool settled = latest.size() == screen.controls && latest == boxes;
            boxes = std::move(latest);
            return settled;
        },
        60s);
    if (seen) return boxes;
    why = "the " + screen.name + " screen did not show (" + std::to_string(boxes.size()) + " buttons); " +
          pictured(driver, panel, screen.name) + "; " + placed(driver, panel);
    return std::nullopt;
}

// Waits until the panel shows `screen`, then clicks its button `fromEnd` places from the end
// (1 = the last), as a user does. False, with the reason in `why`, when the screen never showed.
bool press(PanelDriver& driver, std::uint32_t panel, const PanelScreen& screen, std::size_t fromEnd, std::string& why) {
    if (!driver.bringToFront(panel, 60s)) {
        why = "the " + screen.name + " screen's window did not come to the front; " + placed(driver, panel);
        return false;
    }
    const auto boxes = shown(driver, panel, screen, why);
    if (boxes) driver.click(panel, (*boxes)[boxes->size() - fromEnd]);
    return boxes.has_value();
}

TEST(HostJoin, SignsInPairsIsAdmittedServesStopsAndSignsOut) {
    if (const auto problem = PrivateNetwork::ensure(); !problem.empty()) {
        GTEST_SKIP() << "pairing needs a private address and none could be made: " << problem;
    }
    ServingRun run(false);
    PanelDriver driver(run.desktop.display());
    JoinProvider provider;
    BrowserScript browser(run.home.base);

    // The parent device is signed in to the same account with its own key, published by the
    // provider beside the one the host's tokens are signed with, and is a parent in the registry.
    ParentDevice parent(run.home.log("parent"));
    const auto parentJwk = parent.line("jwk");
    ASSERT_TRUE(parentJwk) << parent.unexpected();
    const std::vector<json> keys{signin_support::TokenMinter::key(0).jwk(), json::parse(*parentJwk)};
    provider.publish(keys);
    const auto parentKey = parent.line("key");
    ASSERT_TRUE(parentKey) << parent.unexpected() << readFile(run.home.log("parent"));
    run.registry.registerKey(*parentKey, {"entry-parent", "parent", {}});

    run.fake.setScript(1, viewerScript("join-", 3));
    auto host = run.startHost("host", joinEnvironment(browser, provider));
    const auto panel = driver.waitForWindow(kPanelTitle, 60s);
    ASSERT_TRUE(panel) << "no panel; log:\n" << readFile(run.home.log("host"));

    // Sign in with Apple: the host opens Apple's page in the browser; the return page hands the
    // token back to the host's loopback return.
    std::string why;
    ASSERT_TRUE(press(driver, *panel, kJoinIdle, kAppleSignInFromEnd, why)) << why;
    ASSERT_TRUE(eventually([&] { return !browser.opened().empty(); }, 60s))
        << "the browser was not opened; " << pictured(driver, *panel, "sign-in") << "; log:\n"
        << readFile(run.home.log("host"));
    const auto address = browser.opened().front();
    const auto query = signin_support::queryOf(address);
    EXPECT_EQ(address.rfind(provider.base() + "/apple/auth/authorize?", 0), 0u) << address;
    EXPECT_EQ(query.at("client_id"), HostLoginConstants::servicesId);
    EXPECT_EQ(query.at("redirect_uri"), HostLoginConstants::appleReturnURL());
    const auto token = JoinProvider::appleToken(std::string(HostLoginConstants::servicesId), query.at("nonce"));
    const auto returned = signin_support::AppleReturnPage::forwardPost(address, {{"id_token", token}, {"code", "c"}});
    EXPECT_EQ(returned.status, 200) << returned.raw;

    // The QR, as the screen shows it. The picture is read back from the run's own folder: a run
    // of this test beside it from the same build writes the artefacts folder too.
    const auto shot = run.home.base / "join-qr.ppm";
    std::optional<std::string> qr;
    ASSERT_TRUE(eventually([&] { return driver.grab(*panel, shot) && (qr = PanelDriver::decodeQR(shot)); }, 60s))
        << "no QR on the panel (last picture " << kept(shot) << "); log:\n"
        << readFile(run.home.log("host"));
    EXPECT_GE(provider.keySetFetches(), 1);

    // The parent device reads it and replies; the host sends its admission to the registry and
    // listens.
    ASSERT_TRUE(parent.scan(signin_support::TokenMinter::jwks(keys), *qr));
    const auto answer = parent.line("answer");
    EXPECT_EQ(answer, std::optional<std::string>("sent")) << parent.unexpected() << readFile(run.home.log("parent"));
    ASSERT_TRUE(run.listening(1)) << "the host did not listen after the admission; "
                                  << pictured(driver, *panel, "admission")
                                  << "; registry:" << registrySeen(run.registry) << "\nparent's log:\n"
                                  << readFile(run.home.log("parent")) << "\nlog:\n"
                                  << readFile(run.home.log("host"));
    const auto hostKey = hostDeviceKey();
    ASSERT_TRUE(hostKey);
    const auto entry = run.registry.entryOf(*hostKey);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->role, "child");
    EXPECT_EQ(entry->parents, std::vector<std::string>{"entry-parent"});
    const auto kept = keptItems();
    ASSERT_TRUE(kept.admitted);
    EXPECT_TRUE(kept.deviceKey) << "the device key is kept for the account signed in";
    EXPECT_EQ(std::string(kept.admitted->begin(), kept.admitted->end()), entry->entry);
    EXPECT_TRUE(kept.signIn);

    // Serving: a window is listed, selected and seen.
    run.openWindow();
    run.client.request({{"cmd", "raise"}, {"name", "w"}});
    Viewer viewer(run.fake, 1, "join-");
    ASSERT_GT(selectAndSeeTheWindow(run, viewer, 1), 0) << readFile(run.home.log("host"));

    // "受付を停止": the helper is told to stop and ends.
    ASSERT_TRUE(press(driver, *panel, kAdmitted, kStartStopFromEnd, why)) << why;
    EXPECT_TRUE(eventually(
        [&] {
            const auto lines = run.fake.stdinLines(1);
            return std::find(lines.begin(), lines.end(), R"({"type":"stop"})") != lines.end();
        },
        30s))
        << "the helper was not stopped; log:\n"
        << readFile(run.home.log("host"));
    const auto helper = run.fake.pid(1);
    ASSERT_TRUE(helper);
    EXPECT_TRUE(eventually([&] { return ::kill(*helper, 0) != 0; }, 30s)) << "the stopped helper did not end";

    // "サインアウト", confirmed in the alert: the device leaves the registry and every kept item
    // goes.
    ASSERT_TRUE(press(driver, *panel, kAdmitted, kSignOutFromEnd, why)) << why;
    const auto alert = driver.waitForDialogOf(*panel, 30s);
    ASSERT_TRUE(alert) << "no sign-out confirmation; " << pictured(driver, *panel, "sign-out");
    const PanelScreen confirmation{2, "confirmation"};  // "サインアウト", "キャンセル"
    ASSERT_TRUE(press(driver, *alert, confirmation, 2, why)) << why;
    EXPECT_TRUE(eventually([&] { return keptItems().none(); }, 30s)) << readFile(run.home.log("host"));
    EXPECT_FALSE(run.registry.entryOf(*hostKey));
    EXPECT_EQ(run.fake.runCount(), 1);

    ASSERT_NO_FATAL_FAILURE(quitCleanly(*host, run.home.log("host")));

    // Started again, the host is not admitted: its join screen offers the sign-in again, and no
    // helper is started. A browser sign-in left waiting does not hold up quitting.
    auto again = run.startHost("host-again", joinEnvironment(browser, provider));
    const auto panelAgain = driver.waitForWindow(kPanelTitle, 60s);
    ASSERT_TRUE(panelAgain) << readFile(run.home.log("host-again"));
    const auto offered = shown(driver, *panelAgain, kJoinIdle, why);
    ASSERT_TRUE(offered) << why << "; log:\n" << readFile(run.home.log("host-again"));
    EXPECT_TRUE(keptItems().none());
    EXPECT_EQ(run.fake.runCount(), 1) << "the restarted host listened";

    const auto openedBefore = browser.opened().size();
    ASSERT_TRUE(press(driver, *panelAgain, kJoinIdle, kAppleSignInFromEnd, why)) << why;
    ASSERT_TRUE(eventually([&] { return browser.opened().size() > openedBefore; }, 60s))
        << "the browser was not opened; log:\n"
        << readFile(run.home.log("host-again"));

    ASSERT_NO_FATAL_FAILURE(quitCleanly(*again, run.home.log("host-again")));
}

}  // namespace
}  // namespace quillon::systemtest
