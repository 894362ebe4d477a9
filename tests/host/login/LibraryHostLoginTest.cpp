/*
 * Drives LibraryHostLogin against a fake registry, switchable secret stores and in-memory user
 * defaults to pin down restore, sign-out, join and admission behaviour. Three SwitchableStore
 * instances hold the device key, the kept sign-in and the admission marker, and each fails with
 * its own status (-1, -2, -3) so a test can tell whose error surfaced. A join runs makeRequest,
 * then awaitReply, whose outcome a shared ReplyPlan scripts, then sendAdd, which registers the add
 * and keeps the registry entry as the marker. HeldSession pauses one kind of HTTP call so a test
 * can cancel or act while that call is in flight.
 */
#include "host/login/LibraryHostLogin.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/shell/MemoryUserDefaults.h"
#include "host/login/HostJoinRequest.h"
#include "host/login/HostLoginConstants.h"
#include "host/login/HostLoginStack.h"
#include "runtime/Cancelled.h"
#include "runtime/OneShot.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/http/FixedAnswerSession.h"
#include "support/registry/FakeRegistry.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/keys/Keyholes.h"

namespace quillon {
namespace {

using vellicor::Add;
using vellicor::Bytes;
using vellicor::VellicorError;

// A secret store whose operations can be made to fail, as a locked or missing keyring does,
// each with a status of its own so a test can tell whose failure came out.
class SwitchableStore final : public vellicor::PassStore {
public:
    // The status is carried by every thrown keychain error, which is how the tests identify the
    // failing store.
    explicit SwitchableStore(std::int64_t status) : status_(status) {}
    bool failRead = false;
    bool failWrite = false;
    bool failRemove = false;
    std::map<std::string, Bytes> items;

    void lock() { failRead = failWrite = failRemove = true; }
    void unlock() { failRead = failWrite = failRemove = false; }

    // A missing key gives an empty optional rather than an error; only the failRead switch makes a
    // read throw.
    std::optional<Bytes> read(const std::string& key) override {
        if (failRead) throw VellicorError("keychain", status_);
        auto found = items.find(key);
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    void write(const std::string& key, const Bytes& value) override {
        if (failWrite) throw VellicorError("keychain", status_);
        items[key] = value;
    }
    void remove(const std::string& key) override {
        if (failRemove) throw VellicorError("keychain", status_);
        items.erase(key);
    }

private:
    std::int64_t status_;
};

using LoginTestDefaults = fakes::MemoryUserDefaults;

// An HTTP session that holds the requests to one path until the test lets them through, so the
// test can act while such a call is known to be under way.
class HeldSession final : public vellicor::HttpSession {
public:
    HeldSession(std::shared_ptr<vellicor::HttpSession> inner, std::string path)
        : inner_(std::move(inner)), path_(std::move(path)) {}
    // entered is resumed when a held request arrives; gate must be resumed by the test before that
    // request goes on to the inner session.
    runtime::OneShot<void> entered;
    runtime::OneShot<void> gate;

    runtime::Awaitable<vellicor::HttpResponse> send(vellicor::HttpRequest request) override {
        // Matching is by substring of the whole URL, so any request whose address contains the
        // path is held.
        const bool held = request.url.find(path_) != std::string::npos;
        return pass(inner_, held ? std::optional(entered) : std::nullopt, gate, std::move(request));
    }

private:
    // Held requests signal entered and then wait on gate before being forwarded; all other
    // requests go straight to the inner session.
    static runtime::Awaitable<vellicor::HttpResponse> pass(std::shared_ptr<vellicor::HttpSession> inner,
                                                           std::optional<runtime::OneShot<void>> entered,
                                                           runtime::OneShot<void> gate, vellicor::HttpRequest request) {
        if (entered) {
            entered->resume();
            auto waiting = gate.wait();
            co_await std::move(waiting);
        }
        auto sending = inner->send(std::move(request));
        co_return co_await std::move(sending);
    }

    std::shared_ptr<vellicor::HttpSession> inner_;
    std::string path_;
};

// What the parent device's reply brings: the record it leaves on the request, and the failure
// the wait then ends with.
struct ReplyPlan {
    std::optional<Add> add;
    std::optional<std::string> failure;
};

// Stores the planned add on the request before any failure is thrown, so a reply can carry an add
// and still end in an error.
runtime::Awaitable<void> plannedReply(std::shared_ptr<ReplyPlan> plan, std::shared_ptr<vellicor::LocalRequest> request) {
    request->keep(plan->add);
    if (plan->failure) throw VellicorError(*plan->failure);
    co_return;
}

// Assumes the registry base ends in /v1 and strips those three characters to get the base the
// login is built with.
std::string withoutV1(const std::string& base) { return base.substr(0, base.size() - 3); }

class LibraryHostLoginTest : public vellicor::formtest::FormFixture {
protected:
    LibraryHostLoginTest() {
        // Sets the fake identity's audience to the first fixed audience the constants list, so its
        // tokens name an audience the login accepts.
        device.identity->audience = "dev.brenvik.quillon";
        login = make(withoutV1(registry.base()));
    }

    std::shared_ptr<LibraryHostLogin> make(const std::string& base,
                                           std::shared_ptr<vellicor::HttpSession> session = nullptr) {
        LibraryHostLogin::Services services;
        // A given session replaces the fixture's HTTP client for this login only.
        services.http = session ? std::move(session) : http;
        // Forms share the fixture's device seams and executor, so sign-in goes through the fake
        // identity and work runs on the test context.
        services.makeForm = [this](vellicor::LocalRules rules, std::shared_ptr<vellicor::PassStore> store,
                                   std::optional<vellicor::LocalKeyholes> keyholes, vellicor::LocalForm::Log log) {
            return vellicor::LocalForm::create(std::move(rules), std::move(store), seamsFor(device),
                                               std::move(keyholes), std::move(log), ctx.get_executor());
        };
        // Captures the shared plan pointer, so changing reply after make still steers the next
        // awaitReply.
        auto plan = reply;
        services.awaitReply = [plan](std::shared_ptr<vellicor::LocalRequest> request) {
            return plannedReply(plan, std::move(request));
        };
        services.defaults = defaults;
        return LibraryHostLogin::create(base, keys, formStore, admittedStore, std::move(services));
    }

    void keepSignIn() {
        // Writes a kept sign-in straight into the form store under the form's sign-in item, as if
        // an earlier sign-in had finished.
        const std::string record = R"({"provider":"apple","subject":"alice"})";
        formStore->items[vellicor::LocalForm::kSigninItem] = Bytes(record.begin(), record.end());
    }
    // These two bytes are enough for restore to count a marker as present.
    void storeMarker() { admittedStore->items["admitted"] = Bytes{'e', '1'}; }
    // Creating the device key stores it in keyStore.
    std::string makeKey() { return run(keys->use("apple", "alice", {})); }

    HostLoginState restored() { return run(login->restore()); }

    // A parent device registered with the registry and an Add of `key` signed by it.
    Add parentAdds(const std::string& key) {
        // The parent registers its own key first, so the add it signs comes from a device the
        // registry knows as a parent.
        run(parentKeys->use("apple", "alice", {}));
        run(parent.start());
        return vellicor::Keyholes::signAdd("quillon", key, vellicor::KeyholeRole::child,
                                           std::chrono::system_clock::now(), *parentKeys);
    }

    fakes::FakeRegistry registry;
    std::shared_ptr<SwitchableStore> keyStore = std::make_shared<SwitchableStore>(-1);
    std::shared_ptr<SwitchableStore> formStore = std::make_shared<SwitchableStore>(-2);
    std::shared_ptr<SwitchableStore> admittedStore = std::make_shared<SwitchableStore>(-3);
    std::shared_ptr<vellicor::DeviceKeys> keys = std::make_shared<vellicor::DeviceKeys>(keyStore);
    std::shared_ptr<LoginTestDefaults> defaults = std::make_shared<LoginTestDefaults>();
    std::shared_ptr<ReplyPlan> reply = std::make_shared<ReplyPlan>();
    vellicor::formtest::FormDevice device;
    std::shared_ptr<LibraryHostLogin> login;

    std::shared_ptr<vellicor::DeviceKeys> parentKeys =
        std::make_shared<vellicor::DeviceKeys>(std::make_shared<vellicor::InMemoryPassStore>());
    // The parent has its own in-memory key store but shares the registry and HTTP client with the
    // login.
    vellicor::KeyholeClient parent{registry.base(), "quillon", parentKeys, http};
};

TEST_F(LibraryHostLoginTest, RestoreNeedsMarkerAndKeyForAdmittedAndAKeptSignInForNotAdmitted) {
    struct Case {
        bool kept, marker, key;
        HostLoginState state;
    };
    // Reading the table: marker and key together give admitted whatever the kept sign-in.
    // Otherwise a kept sign-in gives notAdmitted, and without one the result is signedOut.
    const std::vector<Case> cases{
        {false, false, false, HostLoginState::signedOut},   {false, false, true, HostLoginState::signedOut},
        {false, true, false, HostLoginState::signedOut},    {false, true, true, HostLoginState::admitted},
        {true, false, false, HostLoginState::notAdmitted},  {true, false, true, HostLoginState::notAdmitted},
        {true, true, false, HostLoginState::notAdmitted},   {true, true, true, HostLoginState::admitted},
    };
    for (const auto& c : cases) {
        // Each case starts from three empty stores, so no earlier case's items leak in.
        keyStore->items.clear();
        formStore->items.clear();
        admittedStore->items.clear();
        if (c.kept) keepSignIn();
        if (c.marker) storeMarker();
        if (c.key) makeKey();
        EXPECT_EQ(restored(), c.state) << c.kept << c.marker << c.key;
    }
}

TEST_F(LibraryHostLoginTest, RestorePassesOnMarkerAndKeyReadFailuresButNotTheKeptSignIns) {
    keepSignIn();
    storeMarker();
    makeKey();
    // Marker and key read failures surface as the keychain code, each one tried alone.
    admittedStore->failRead = true;
    EXPECT_EQ(codeOf(login->restore()), "keychain");
    admittedStore->failRead = false;
    keyStore->failRead = true;
    EXPECT_EQ(codeOf(login->restore()), "keychain");
    keyStore->failRead = false;
    // The coordinator reads an unreadable kept sign-in as none.
    formStore->failRead = true;
    // A failing form-store read still yields admitted, because marker and key are both present.
    EXPECT_EQ(restored(), HostLoginState::admitted);
}

TEST_F(LibraryHostLoginTest, SignOutLeavesTheRegistryThenDropsSignInAndMarker) {
    makeKey();
    // Starting the client registers the key, which is why the registry holds one key before
    // sign-out.
    run(login->client()->start());
    keepSignIn();
    storeMarker();
    ASSERT_EQ(registry.keyCount(), 1u);

    run(login->signOut());
    const auto seen = registry.requests();
    ASSERT_FALSE(seen.empty());
    // The last request must be the signed leave call, and the registry must have verified it;
    // problem explains a failed verification.
    EXPECT_EQ(seen.back().target, "/v1/keys/leave");
    EXPECT_TRUE(seen.back().verified) << seen.back().problem;
    EXPECT_EQ(registry.keyCount(), 0u);
    EXPECT_TRUE(keyStore->items.empty());
    EXPECT_TRUE(formStore->items.empty());
    EXPECT_TRUE(admittedStore->items.empty());
    EXPECT_EQ(restored(), HostLoginState::signedOut);
}

TEST_F(LibraryHostLoginTest, ASignOutWhoseCallerIsCancelledMidWayStillRemovesEverything) {
    // Holds only the leave call, so the cancel below lands while that call is in flight.
    auto held = std::make_shared<HeldSession>(http, "/keys/leave");
    login = make(withoutV1(registry.base()), held);
    makeKey();
    run(login->client()->start());
    keepSignIn();
    storeMarker();
    // What an earlier unfinished sign-out recorded, which this one's end clears.
    defaults->setBool(LibraryHostLogin::signOutPendingKey, true);

    // The sign-out runs as its own task, so the caller can be cancelled while the held leave call
    // waits at the gate.
    auto caller = runtime::Task<void>::spawn(ctx.get_executor(), login->signOut());
    run(held->entered.wait());
    caller.cancel();
    // The caller sees Cancelled, yet the removal behind it must continue once the gate opens.
    EXPECT_THROW(run(caller.value()), runtime::Cancelled);
    held->gate.resume();

    const auto pendingLeft = [&] { return defaults->boolValue(LibraryHostLogin::signOutPendingKey).value_or(false); };
    // Runs the context until all three stores are empty and the pending flag is cleared, including
    // the flag set before this sign-out began.
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] {
        return keyStore->items.empty() && formStore->items.empty() && admittedStore->items.empty() && !pendingLeft();
    }));
    EXPECT_EQ(registry.keyCount(), 0u);
    EXPECT_EQ(restored(), HostLoginState::signedOut);
}

TEST_F(LibraryHostLoginTest, SignOutWithoutTheRegistryStillSignsOut) {
    // No registry answers at this address, so sign-out has to finish with local removals alone.
    login = make("http://127.0.0.1:1");
    makeKey();
    keepSignIn();
    storeMarker();
    run(login->signOut());
    EXPECT_TRUE(keyStore->items.empty());
    EXPECT_TRUE(formStore->items.empty());
    EXPECT_TRUE(admittedStore->items.empty());
    // No pending flag is left once every local removal succeeds, even though the registry could
    // not be reached.
    EXPECT_TRUE(defaults->values.empty());
}

TEST_F(LibraryHostLoginTest, SignOutKeepsTheCoordinatorsFailureAndStillDeletesTheMarker) {
    makeKey();
    keepSignIn();
    storeMarker();
    // Only the form store's removal fails; marker and key must still be deleted, and the reported
    // error carries that store's -2.
    formStore->failRemove = true;
    try {
        run(login->signOut());
        FAIL() << "signed out";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("keychain", -2));
    }
    EXPECT_TRUE(admittedStore->items.empty());
    EXPECT_TRUE(keyStore->items.empty());

    // With both failing, the coordinator's failure is the one reported.
    storeMarker();
    admittedStore->failRemove = true;
    try {
        run(login->signOut());
        FAIL() << "signed out";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e.status(), -2);
    }
    // With the form store working again, the marker store's own -3 failure comes through.
    formStore->failRemove = false;
    try {
        run(login->signOut());
        FAIL() << "signed out";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e.status(), -3);
    }
}

TEST_F(LibraryHostLoginTest, SignOutWithALockedKeyringNeverLeavesAnAdmissionThatReadsAsValid) {
    makeKey();
    keepSignIn();
    storeMarker();
    // Rebuilt after the items exist, with an unreachable registry, so only local removals are
    // exercised.
    login = make("http://127.0.0.1:1");
    keyStore->failRemove = true;
    formStore->failRemove = true;
    admittedStore->failRemove = true;
    EXPECT_EQ(codeOf(login->signOut()), "keychain");
    // The pending flag lives in the user defaults, which a later login instance reads as well.
    EXPECT_EQ(defaults->values[LibraryHostLogin::signOutPendingKey], true);

    // Marker and key are still there, but while the removal is unfinished restore reports why
    // instead of "admitted", also in a later run of the host.
    EXPECT_EQ(codeOf(login->restore()), "keychain");
    // A fresh login on the same defaults and stores stands for a later run of the host.
    login = make(withoutV1(registry.base()));
    EXPECT_EQ(codeOf(login->restore()), "keychain");

    keyStore->failRemove = formStore->failRemove = admittedStore->failRemove = false;
    // Once removals work, restore finishes the pending sign-out: all stores end empty and the flag
    // reads false.
    EXPECT_EQ(restored(), HostLoginState::signedOut);
    EXPECT_TRUE(keyStore->items.empty());
    EXPECT_TRUE(formStore->items.empty());
    EXPECT_TRUE(admittedStore->items.empty());
    EXPECT_EQ(defaults->values[LibraryHostLogin::signOutPendingKey], false);
}

TEST_F(LibraryHostLoginTest, SignOutReportsADeviceKeyThatCouldNotBeDropped) {
    login = make("http://127.0.0.1:1");
    makeKey();
    keyStore->failRemove = true;
    try {
        run(login->signOut());
        FAIL() << "signed out";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("keychain", -1));
    }
    // The key remains and the pending flag is set for the removal that did not finish.
    EXPECT_FALSE(keyStore->items.empty());
    EXPECT_EQ(defaults->values[LibraryHostLogin::signOutPendingKey], true);
}

TEST_F(LibraryHostLoginTest, StartingAJoinDeletesTheMarkerEvenWhenSignInFails) {
    keepSignIn();
    storeMarker();
    makeKey();
    // A failing identity stands for a cancelled sign-in; the marker must be gone even so, leaving
    // notAdmitted.
    device.identity->failure = "signin_cancelled";
    EXPECT_EQ(codeOf(login->makeRequest("google")), "signin_cancelled");
    EXPECT_EQ(restored(), HostLoginState::notAdmitted);

    // A marker that cannot be deleted stops the join before any sign-in.
    storeMarker();
    admittedStore->failRemove = true;
    // The nonce count shows whether a sign-in was attempted; an unchanged count proves the join
    // stopped before one.
    const auto asked = device.identity->nonces.size();
    EXPECT_EQ(codeOf(login->makeRequest("google")), "keychain");
    EXPECT_EQ(device.identity->nonces.size(), asked);
}

TEST_F(LibraryHostLoginTest, JoinShowsTheQrThenRegistersTheAddAndKeepsItsEntryAsMarker) {
    auto request = run(login->makeRequest("google"));
    EXPECT_EQ(request->qr().rfind("https://", 0), 0u) << request->qr();
    // The request is expected to last about ten minutes; 590 seconds leaves slack for the time
    // taken to create it.
    EXPECT_GT(request->expiresAt(), std::chrono::system_clock::now() + std::chrono::seconds(590));
    const auto key = keys->publicKey();
    ASSERT_TRUE(key.has_value());

    // The parent signs an add for this computer's public key, and the plan hands it over on the
    // next awaitReply.
    reply->add = parentAdds(*key);
    EXPECT_TRUE(run(request->awaitReply()));
    run(request->sendAdd());
    const auto entry = registry.entryOf(*key);
    ASSERT_TRUE(entry.has_value());
    // The marker holds the registry's entry bytes for this key, not a fixed value.
    EXPECT_EQ(admittedStore->items["admitted"], Bytes(entry->entry.begin(), entry->entry.end()));
    EXPECT_EQ(restored(), HostLoginState::admitted);
    // Once admitted, the login can produce a signalling header.
    EXPECT_TRUE(login->signalHeader().has_value());
    request->close();
}

// The helper's report that the parent removed this computer: the marker goes, and only the
// marker, so the next start finds a signed-in computer that is not admitted.
TEST_F(LibraryHostLoginTest, ForgettingTheAdmissionDeletesTheMarkerAndNothingElse) {
    keepSignIn();
    storeMarker();
    makeKey();
    ASSERT_EQ(restored(), HostLoginState::admitted);
    login->forgetAdmission();
    // Only the marker goes; the device key stays, and restore falls back to notAdmitted because a
    // sign-in is kept.
    EXPECT_EQ(admittedStore->items.count("admitted"), 0u);
    EXPECT_TRUE(keys->publicKey().has_value());
    EXPECT_EQ(restored(), HostLoginState::notAdmitted);

    storeMarker();
    admittedStore->failRemove = true;
    // forgetAdmission is synchronous and must throw the marker store's error instead of returning
    // as if the marker were gone.
    try {
        login->forgetAdmission();
        ADD_FAILURE() << "a marker that could not be deleted was reported gone";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("keychain", -3));
    }
    EXPECT_EQ(admittedStore->items.count("admitted"), 1u);
}

// The service's time that the helper passes on signs the next signalling header.
TEST_F(LibraryHostLoginTest, TheServicesTimeSignsTheNextSignallingHeader) {
    makeKey();
    const auto signedAt = [&] {
        const auto header = login->signalHeader();
        EXPECT_TRUE(header.has_value());
        std::smatch found;
        const std::string text = header.value_or("");
        // The header carries its signing time as " t=" followed by digits; a missing match yields
        // 0, so the later comparison fails instead of stoll throwing.
        EXPECT_TRUE(std::regex_search(text, found, std::regex(" t=([0-9]+)"))) << text;
        return found.empty() ? std::int64_t{0} : std::stoll(found[1].str());
    };
    const auto local = signedAt();
    // Ten days in milliseconds, added to the locally signed time.
    const std::int64_t service = local + 10LL * 24 * 3600 * 1000;  // far beyond any local drift
    login->useServerTime(service);
    // A header signed after useServerTime must carry at least the service's time.
    EXPECT_GE(signedAt(), service);
}

TEST_F(LibraryHostLoginTest, ReplyCountsWhenAnAddArrivedEvenIfTheWaitFailed) {
    auto request = run(login->makeRequest("google"));
    const Add someAdd{"k", vellicor::KeyholeRole::child, 1, "s", "sig"};
    struct Case {
        std::optional<Add> add;
        std::optional<std::string> failure;
        std::string outcome;  // "true", "false" or the code thrown
    };
    // An add that arrived counts as true even when the wait then failed. Without an add, a failure
    // is rethrown, and a clean end gives false.
    const std::vector<Case> cases{
        {someAdd, std::nullopt, "true"},
        {std::nullopt, std::nullopt, "false"},
        {someAdd, "connection_closed", "true"},
        {std::nullopt, "device_refused", "device_refused"},
    };
    for (const auto& c : cases) {
        // The same request is reused; each case only changes the plan before waiting again.
        reply->add = c.add;
        reply->failure = c.failure;
        std::string outcome;
        try {
            outcome = run(request->awaitReply()) ? "true" : "false";
        } catch (const VellicorError& e) {
            outcome = e.code();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    request->close();
}

TEST_F(LibraryHostLoginTest, SendAddFailuresLeaveNoMarkerUnlessOnlyTheMarkerFailed) {
    auto request = run(login->makeRequest("google"));
    const auto key = *keys->publicKey();

    reply->add.reset();
    EXPECT_FALSE(run(request->awaitReply()));
    EXPECT_EQ(codeOf(request->sendAdd()), "add_missing");

    // Signed by a device the registry does not know as a parent.
    vellicor::DeviceKeys stranger(std::make_shared<vellicor::InMemoryPassStore>());
    run(stranger.use("apple", "bob", {}));
    reply->add = vellicor::Keyholes::signAdd("quillon", key, vellicor::KeyholeRole::child,
                                             std::chrono::system_clock::now(), stranger);
    EXPECT_TRUE(run(request->awaitReply()));
    try {
        run(request->sendAdd());
        FAIL() << "accepted";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e.code(), "signer_not_parent");
        EXPECT_EQ(e.status(), 403);
    }
    EXPECT_TRUE(admittedStore->items.empty());

    // Accepted by the registry, but the marker cannot be written.
    reply->add = parentAdds(key);
    EXPECT_TRUE(run(request->awaitReply()));
    // The registry accepts the add, then writing the marker fails: the entry stays registered, but
    // no marker is kept.
    admittedStore->failWrite = true;
    try {
        run(request->sendAdd());
        FAIL() << "marker written";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e, VellicorError("keychain", -3));
    }
    EXPECT_TRUE(registry.entryOf(key).has_value());
    EXPECT_TRUE(admittedStore->items.empty());
    request->close();
}

TEST(HostLoginRulesTest, BrowserAppleSignInOnlyWithAServicesId) {
    // With an empty services id, no Apple web sign-in is configured, the audiences match the
    // empty-id list and the app id is quillon.
    const auto without = HostLoginConstants::rules("");
    EXPECT_FALSE(without.appleWeb.has_value());
    EXPECT_EQ(without.audiences, HostLoginConstants::audiences(""));
    EXPECT_EQ(without.appId, std::optional<std::string>("quillon"));

    const auto builtIn = HostLoginConstants::rules(HostLoginConstants::servicesId);
    ASSERT_TRUE(builtIn.appleWeb.has_value());
    EXPECT_EQ(builtIn.appleWeb->servicesId(), "dev.brenvik.quillon.signin");
    EXPECT_EQ(builtIn.appleWeb->returnURL(), HostLoginConstants::appleReturnURL());
    EXPECT_EQ(builtIn.audiences, HostLoginConstants::audiences(HostLoginConstants::servicesId));
    const auto& google = HostLoginConstants::googleClients().host;
    // An empty host Google client id means the rules carry no Google client id.
    EXPECT_EQ(builtIn.googleClientId, google.empty() ? std::nullopt : std::optional<std::string>(google));
}

// A secret store that holds nothing and refuses nothing.
class EmptyKeychain final : public vellicor::KeychainBackend {
public:
    // Reads and updates find nothing, adds succeed and removals report not-found, so the keychain
    // starts and stays empty.
    std::int32_t copyMatching(const Query&, std::optional<Bytes>&) override { return kItemNotFound; }
    std::int32_t update(const Query&, const Bytes&) override { return kItemNotFound; }
    std::int32_t add(const Query&, const Bytes&) override { return kSuccess; }
    std::int32_t remove(const Query&) override { return kItemNotFound; }
};

TEST(HostLoginStackTest, AnUnusableConfigurationStopsTheHostWithTheReason) {
    HostLoginStack::Platform platform;
    platform.keychain = std::make_shared<EmptyKeychain>();
    // An ftp base is rejected during build, and the reason bad_request is appended to the Japanese
    // message.
    platform.base = "ftp://accounts.example/quillon";
    platform.local.http = std::make_shared<testsupport::FixedAnswerSession>(200, "{}");
    try {
        HostLoginStack::build(std::move(platform));
        FAIL() << "built";
    } catch (const HostLoginStack::Failure& failure) {
        EXPECT_STREQ(failure.what(), "ログイン基盤の設定が不正です: bad_request");
    }
    // A platform without a keychain also fails to build, even with the valid built-in base.
    HostLoginStack::Platform noKeychain;
    noKeychain.base = HostLoginConstants::defaultBase();
    EXPECT_THROW(HostLoginStack::build(std::move(noKeychain)), HostLoginStack::Failure);
}

}  // namespace
}  // namespace quillon
