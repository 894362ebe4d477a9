// The session controller from construction to stop: restoring, listening and its refusals,
// stopping, signing out and admission.

#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "host/core/HostL10n.h"
#include "host/login/HostLoginFailure.h"
#include "host/login/HostLoginMessage.h"
#include "host/session/controller/ControllerFixture.h"
#include "runtime/Log.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon::testing {
namespace {

using Phase = HostJoinModel::Phase;

// Each test builds one controller through the fixture. make() leaves credentials checking, while
// makeReady() also marks this computer admitted with a ready key, so listen() can go ahead without
// a restore.
class ControllerLifecycleTest : public ControllerFixture {};

// No restore or listen has run, so nothing has moved the gate off generation 0. join() hands back
// the same model object on every call.
TEST_F(ControllerLifecycleTest, StartsCheckingWithNothingRunning) {
    make();
    EXPECT_EQ(controller->status().get(), lookup("接続鍵を確認しています"));
    EXPECT_EQ(controller->credentialState().get(), CredentialState::checking);
    EXPECT_EQ(controller->loginState().get(), HostLoginState::signedOut);
    EXPECT_FALSE(controller->listening().get());
    EXPECT_FALSE(controller->connected().get());
    EXPECT_FALSE(controller->selectedTitle().get());
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::unknown);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_EQ(controller->gate().generation, 0u);
    EXPECT_EQ(controller->join(), controller->join()) << "one join model for the controller's life";
}

// With the fake login service's default state, restore() ends admitted with ready credentials and
// starts helper run 1, whose only argument is "host".
TEST_F(ControllerLifecycleTest, RestoresListensWithTheStartLineAndStopsCleanly) {
    make();
    std::vector<std::string> statuses;
    // The observer records every status published from here on; the final check expects exactly
    // three entries, in order.
    auto watching = controller->status().observe([&](const std::string& next) { statuses.push_back(next); });
    controller->restore();
    ASSERT_TRUE(waitFor([&] { return controller->hasTransport(); }));
    EXPECT_EQ(controller->credentialState().get(), CredentialState::ready);
    EXPECT_EQ(controller->loginState().get(), HostLoginState::admitted);
    EXPECT_EQ(controller->status().get(), lookup("接続の受付を開始しています"));
    EXPECT_FALSE(controller->isRestoring());

    ASSERT_TRUE(FakeTransport::waitUntil([&] { return !fake.stdinLines(1).empty(); }));
    EXPECT_EQ(fake.arguments(1), std::vector<std::string>{"host"});
    // The start line carries the fake service's server and signed header, and the fixture's
    // injected STUN list rather than the bundled one.
    EXPECT_EQ(fake.stdinLines(1)[0], R"({"inputRecoveryVersion":1,"server":"ws://127.0.0.1:9/v1/signal",)"
                                     R"("signalHeader":"v1 k=fake-key t=1 n=fake-nonce s=fake-signature",)"
                                     R"("stunUrls":["stun:stun.example:3478"],"type":"start","version":2})");
    EXPECT_TRUE(controller->gate().ownedBy(probe->transport()));
    // The first listen moves both gate generations from 0 to 1 and refreshes the window catalog
    // once.
    EXPECT_EQ(controller->gate().generation, 1u);
    EXPECT_EQ(controller->gate().peerGeneration, 1u);
    EXPECT_EQ(controller->catalog().refreshRevision(), 1u);

    // What the helper's "registered" leaves (its event handling is the events' part).
    probe->setListening(true);
    probe->childRegistered() = true;

    const auto pid = fake.pid(1);
    // A clean stop returns true: it sends the helper a stop line, publishes the stopped text, and
    // drops the transport once the process is gone.
    EXPECT_TRUE(stopController());
    EXPECT_EQ(controller->status().get(), lookup("受付を停止しました"));
    EXPECT_FALSE(controller->listening().get());
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_EQ(fake.stdinLines(1).back(), R"({"type":"stop"})");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(waitForProcessGone(*pid));
    EXPECT_EQ(statuses, (std::vector<std::string>{lookup("接続鍵を確認しています"),
                                                  lookup("接続の受付を開始しています"), lookup("受付を停止しました")}));
}

// One restore outcome. An empty `state` leaves the fake's own login state as it is, and `error` is
// what the fake's restore throws instead.
struct RestoreCase {
    const char* label;
    std::optional<HostLoginState> state;
    std::exception_ptr error;
    CredentialState credentials;
    bool listens;
    const char* status;  // a controller text, or the login message of this code when `loginText`
    bool loginText = false;
};

class ControllerRestoreTest : public ControllerFixture, public ::testing::WithParamInterface<RestoreCase> {};

// The test waits on isRestoring() rather than hasTransport(), because most cases never listen.
TEST_P(ControllerRestoreTest, SetsTheCredentialsFromTheLoginService) {
    const auto& c = GetParam();
    if (c.state) login->state = *c.state;
    login->restoreError = c.error;
    make();
    controller->restore();
    ASSERT_TRUE(waitFor([&] { return !controller->isRestoring(); }));
    EXPECT_EQ(controller->credentialState().get(), c.credentials);
    EXPECT_EQ(controller->hasTransport(), c.listens);
    EXPECT_EQ(controller->status().get(), c.loginText ? HostLoginMessage::text(c.status) : lookup(c.status));
    // The login state is checked only when the case set one. The keychain case throws before any
    // state is read.
    if (c.state) {
        EXPECT_EQ(controller->loginState().get(), *c.state);
    }
}

// Not admitted and signed out both end with missing credentials and no listen. A thrown keychain
// error ends failed, with the status built from that error's login message.
INSTANTIATE_TEST_SUITE_P(Outcomes, ControllerRestoreTest,
                         ::testing::Values(RestoreCase{"admitted", HostLoginState::admitted, nullptr,
                                                       CredentialState::ready, true, "接続の受付を開始しています"},
                                           RestoreCase{"not_admitted", HostLoginState::notAdmitted, nullptr,
                                                       CredentialState::missing, false, "接続設定を待っています"},
                                           RestoreCase{"signed_out", HostLoginState::signedOut, nullptr,
                                                       CredentialState::missing, false, "接続設定を待っています"},
                                           RestoreCase{
                                               "keychain_failure", std::nullopt,
                                               std::make_exception_ptr(vellicor::VellicorError("keychain", -25293)),
                                               CredentialState::failed, false, "keychain", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// With credentials already ready, restore() never calls the login service, and no restore is left
// running.
TEST_F(ControllerLifecycleTest, RestoreActsOnlyWhileCheckingOrStopped) {
    makeReady();
    controller->restore();
    settle();
    EXPECT_EQ(login->restores, 0);
    EXPECT_FALSE(controller->isRestoring());
}

// holdRestores parks each restore reading in pendingRestores until the test resumes it.
TEST_F(ControllerLifecycleTest, ARestoreResultAfterAStopIsDroppedAndARestoreAskedMeanwhileFollows) {
    login->holdRestores = true;
    make();
    controller->restore();
    ASSERT_TRUE(waitFor([&] { return login->pendingRestores.size() == 1; }));
    const auto revision = controller->restoreRevision();

    // Stopping during a reading marks credentials stopped and raises the restore revision, so that
    // reading's eventual result no longer matches. The task still counts as restoring until its
    // reading returns.
    EXPECT_TRUE(stopController());
    EXPECT_EQ(controller->credentialState().get(), CredentialState::stopped);
    EXPECT_GT(controller->restoreRevision(), revision);
    EXPECT_TRUE(controller->isRestoring()) << "the stopped task still waits for its reading";

    // A restore asked for while the stale reading is still pending starts no second reading. It
    // only sets the flag that causes a new one to follow.
    controller->restore();  // while the old reading is pending
    EXPECT_TRUE(probe->restartAfterRestore());
    EXPECT_EQ(login->pendingRestores.size(), 1u);

    // Resuming the stale reading drops its admitted result, so the login state stays signed out.
    // It also issues the owed restore as a second pending reading, with credentials back to
    // checking.
    login->pendingRestores[0].resume(HostLoginState::admitted);
    ASSERT_TRUE(waitFor([&] { return login->pendingRestores.size() == 2; }));
    EXPECT_EQ(controller->credentialState().get(), CredentialState::checking);
    EXPECT_EQ(controller->loginState().get(), HostLoginState::signedOut) << "the stale result was dropped";

    login->pendingRestores[1].resume(HostLoginState::admitted);
    ASSERT_TRUE(waitFor([&] { return controller->hasTransport(); }));
    EXPECT_EQ(controller->credentialState().get(), CredentialState::ready);
}

// Without a second restore() request, the stale reading's admitted result changes nothing:
// credentials stay stopped and no helper starts.
TEST_F(ControllerLifecycleTest, AStaleRestoreWithoutANewRequestChangesNothing) {
    login->holdRestores = true;
    make();
    controller->restore();
    ASSERT_TRUE(waitFor([&] { return login->pendingRestores.size() == 1; }));
    EXPECT_TRUE(stopController());
    login->pendingRestores[0].resume(HostLoginState::admitted);
    ASSERT_TRUE(waitFor([&] { return !controller->isRestoring(); }));
    EXPECT_EQ(controller->credentialState().get(), CredentialState::stopped);
    EXPECT_EQ(controller->loginState().get(), HostLoginState::signedOut);
    EXPECT_FALSE(controller->hasTransport());
}

// One listen precondition: `arrange` breaks it on top of makeReady(), and `code` and `detail` are
// the HostFailure that listen() must throw.
struct RefusalCase {
    const char* label;
    std::function<void(MacHostControllerProbe&)> arrange;
    const char* code;
    const char* detail;
};

class ControllerListenRefusalTest : public ControllerFixture, public ::testing::WithParamInterface<RefusalCase> {};

// A refused listen leaves the gate generation and the catalog revision where they were, and no
// helper is launched at all.
TEST_P(ControllerListenRefusalTest, ChangesNothing) {
    makeReady();
    GetParam().arrange(*probe);
    const auto generation = controller->gate().generation;
    const auto refresh = controller->catalog().refreshRevision();
    const auto failure = failureOf([&] { controller->listen(); });
    EXPECT_EQ(failure.code(), GetParam().code);
    EXPECT_EQ(failure.diagnosticDetail(), GetParam().detail);
    EXPECT_EQ(controller->gate().generation, generation);
    EXPECT_EQ(controller->catalog().refreshRevision(), refresh);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_EQ(fake.runCount(), 0);
}

// Missing credentials and a non-admitted login share one code. An owed relisten is refused as
// cancelled. A capture start, a release in progress and stranded media all refuse with the
// capture-release detail.
INSTANTIATE_TEST_SUITE_P(
    Preconditions, ControllerListenRefusalTest,
    ::testing::Values(RefusalCase{"credentials_missing",
                                  [](MacHostControllerProbe& p) { p.setCredentialState(CredentialState::missing); },
                                  "KEYCHAIN_READ_FAILED", "Macホストの接続鍵を利用できません。"},
                      RefusalCase{"not_admitted",
                                  [](MacHostControllerProbe& p) { p.setLoginState(HostLoginState::notAdmitted); },
                                  "KEYCHAIN_READ_FAILED", "Macホストの接続鍵を利用できません。"},
                      RefusalCase{"relisten_owed", [](MacHostControllerProbe& p) { p.restartWhenSettled() = true; },
                                  "OPERATION_CANCELLED", "再受付を準備しています。"},
                      RefusalCase{"capture_starting", [](MacHostControllerProbe& p) { p.transitioning() = true; },
                                  "CAPTURE_STOP_FAILED", "前の取得資源を解放するまで受付を開始できません。"},
                      RefusalCase{"releasing", [](MacHostControllerProbe& p) { p.releasing() = true; },
                                  "CAPTURE_STOP_FAILED", "前の取得資源を解放するまで受付を開始できません。"},
                      RefusalCase{"stranded_media",
                                  [](MacHostControllerProbe& p) { p.stranded().push_back(MediaResources{}); },
                                  "CAPTURE_STOP_FAILED", "前の取得資源を解放するまで受付を開始できません。"}),
    [](const auto& info) { return std::string(info.param.label); });

// rearm.hold keeps the scheduled rearm's sleep from ending, so the relisten stays pending. While
// it does, a direct listen() throws OPERATION_CANCELLED even though login and credentials are
// ready.
TEST_F(ControllerLifecycleTest, AScheduledRelistenRefusesEvenWithReadyCredentials) {
    makeReady();
    rearm.hold = true;
    probe->wantsListening() = true;
    ASSERT_EQ(probe->scheduleRearm(false), 2u);
    EXPECT_EQ(failureOf([&] { controller->listen(); }).code(), "OPERATION_CANCELLED");
}

// An injected list that is present but empty is sent as [] in the start line, and the bundled
// reader is never called.
TEST_F(ControllerLifecycleTest, AnInjectedEmptyStunListIsPassedOnAndTheFileNeverRead) {
    stun = std::vector<std::string>{};
    makeReady();
    listenRun(1);
    EXPECT_EQ(bundledReads, 0);
    EXPECT_EQ(nlohmann::json::parse(fake.stdinLines(1)[0])["stunUrls"], nlohmann::json::array());
}

// With no injected list, the bundled reader is called again at each listen instead of being kept
// from the first. Two listens mean two reads.
TEST_F(ControllerLifecycleTest, WithoutAListTheConnectionFileIsReadAtEveryListen) {
    stun.reset();
    makeReady();
    listenRun(1);
    EXPECT_EQ(nlohmann::json::parse(fake.stdinLines(1)[0])["stunUrls"], nlohmann::json(bundledStun));
    EXPECT_TRUE(stopController());
    listenRun(2);
    EXPECT_EQ(bundledReads, 2);
}

// The reader's exception reaches the caller with its own type and message, not as a HostFailure.
// No helper runs and the gate stays at 0, so the STUN list is read before anything is started.
TEST_F(ControllerLifecycleTest, ABadConnectionFileFailsUnchangedAndStartsNothing) {
    stun.reset();
    bundledError = std::make_exception_ptr(std::runtime_error("connection file unreadable"));
    makeReady();
    EXPECT_THROW(
        {
            try {
                controller->listen();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "connection file unreadable");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(fake.runCount(), 0);
    EXPECT_EQ(controller->gate().generation, 0u);
}

// With no header the fake service cannot sign, and the listen fails as a keychain read.
// bundledReads of 1 shows the STUN list had already been read by then.
TEST_F(ControllerLifecycleTest, AHeaderThatCannotBeSignedFailsAfterTheStunListWasRead) {
    stun.reset();
    login->header.reset();
    makeReady();
    const auto failure = failureOf([&] { controller->listen(); });
    EXPECT_EQ(failure.code(), "KEYCHAIN_READ_FAILED");
    EXPECT_EQ(bundledReads, 1);
    EXPECT_EQ(fake.runCount(), 0);
    EXPECT_FALSE(controller->hasTransport());
}

// With no executable given, the controller looks for the helper in the libexec resource directory.
// The failure's message names that full path, and the gate stays at 0.
TEST_F(ControllerLifecycleTest, AMissingHelperNamesTheFileItLookedFor) {
    executable.reset();  // the default: beside the host executable
    makeReady();
    const auto failure = failureOf([&] { controller->listen(); });
    const auto expected = (runtime::ResourcePaths::libexec() / "Quillon.Transport").string();
    EXPECT_EQ(failure.code(), "TRANSPORT_MISSING");
    EXPECT_NE(failure.message().find(expected), std::string::npos) << failure.message();
    EXPECT_NE(failure.diagnosticDetail().find("通信実行ファイルが見つかりません。"), std::string::npos);
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_EQ(controller->gate().generation, 0u);
}

// A listen while a helper already runs is a no-op: the same session object, the same gate, the
// same catalog revision and still one run.
TEST_F(ControllerLifecycleTest, ListenWhileAHelperRunsChangesNothing) {
    makeReady();
    auto session = listenRun(1);
    const auto gate = controller->gate();
    const auto refresh = controller->catalog().refreshRevision();
    controller->listen();
    EXPECT_EQ(probe->transport(), session);
    EXPECT_EQ(controller->gate().generation, gate.generation);
    EXPECT_EQ(controller->catalog().refreshRevision(), refresh);
    EXPECT_EQ(fake.runCount(), 1);
}

// State left behind by an earlier session is planted through the probe. Starting a new listen
// resets all of it and sets wantsListening.
TEST_F(ControllerLifecycleTest, ANewListenStartsFromAFreshListenState) {
    makeReady();
    controller->setAudioPermission(AudioPermission::failed);
    probe->recoveryNumberField() = 3;
    probe->sessionEndInvalid() = true;
    probe->signalLoss() = "ROOM_BUSY";
    probe->childRegistered() = true;
    probe->usedVideoSSRC().insert(7);
    probe->committedWindowID() = "w";
    listenRun(1);
    EXPECT_EQ(controller->audioPermission().get(), AudioPermission::unknown);
    EXPECT_EQ(controller->recoveryNumber(), 0);
    EXPECT_EQ(controller->inputRevision(), 0u);
    EXPECT_FALSE(probe->sessionEndInvalid());
    EXPECT_FALSE(probe->signalLoss());
    EXPECT_FALSE(probe->childRegistered());
    EXPECT_TRUE(probe->usedVideoSSRC().empty());
    EXPECT_FALSE(probe->committedWindowID());
    EXPECT_TRUE(probe->wantsListening());
}

// The file is executable, but its interpreter line points nowhere, so starting it fails with
// std::system_error.
TEST_F(ControllerLifecycleTest, AFailedStartKeepsItsHelperOnlyUntilItsStopHasEnded) {
    // An executable whose interpreter does not exist: the launch itself fails.
    testsupport::TempDir dir;
    const auto path = dir.path() / "broken-helper";
    std::ofstream(path) << "#!/nonexistent/interpreter\n";
    ::chmod(path.c_str(), 0755);
    executable = path;
    makeReady();
    EXPECT_THROW(controller->listen(), std::system_error);
    // By then the gate has already advanced to 1 and the session is kept while its stop runs.
    // wantsListening is cleared, so nothing relistens on its own.
    EXPECT_TRUE(controller->hasTransport()) << "the helper stays while its stop runs";
    EXPECT_EQ(controller->gate().generation, 1u);
    EXPECT_FALSE(probe->wantsListening());
    // This second listen neither throws nor starts a run or a new gate generation. The failed
    // session then goes once its stop ends.
    controller->listen();  // returns at once: the failed start is still being stopped
    ASSERT_TRUE(waitFor([&] { return !controller->hasTransport(); }));
    EXPECT_EQ(controller->gate().generation, 1u);
}

TEST_F(ControllerLifecycleTest, ASecondStopWhileOneRunsGivesFalseAtOnce) {
    makeReady();
    listenRun(1);
    // The first stop waits for a release that only the test ends, so it is still running
    // whenever the test looks, however quickly everything else in it is done.
    runtime::OneShot<bool> release;
    // The planted release task finishes only when `release` is resumed, which keeps the first stop
    // inside it.
    probe->releaseTask() = runtime::Task<bool>::spawn(ctx.get_executor(), heldRelease(release));
    auto first = runtime::Task<bool>::spawn(ctx.get_executor(), stopInTask(controller));
    ASSERT_TRUE(waitFor([&] { return probe->stopping(); }));
    // While one stop is under way, a second stop returns false without waiting. The first still
    // returns true once its release answers true.
    EXPECT_FALSE(await(controller->stop()));
    release.resume(true);
    EXPECT_TRUE(await(first.value()));
}

// Stop runs with no helper at all, yet it still fails the pending recovery registration's waiter
// with OPERATION_CANCELLED and removes it.
TEST_F(ControllerLifecycleTest, StopCancelsAPendingRecoveryRegistrationFirst) {
    makeReady();
    runtime::OneShot<void> waiter;
    probe->setRegistrationWaiter(HostRecoveryEpoch{1, 2, 3}, waiter);
    EXPECT_TRUE(stopController());
    EXPECT_FALSE(probe->hasRegistrationWaiter());
    try {
        await(waiter.wait());
        ADD_FAILURE() << "the waiter was resumed without a failure";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "OPERATION_CANCELLED");
        EXPECT_EQ(failure.diagnosticDetail(), "回復準備を停止しました。");
    }
}

// cancelledTaskWait of 100 ms plus releaseWait of 50 ms gives the 150 ms bound in the log. Both
// planted tasks shield their waits, so neither ends within that bound.
TEST_F(ControllerLifecycleTest, StopWaitsForAStuckCommandAndRecoveryOnlyWithinItsBound) {
    cancelledTaskWait = 100ms;
    releaseWait = 50ms;
    makeReady();
    listenRun(1);
    runtime::OneShot<void> release;
    const auto command = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(release));
    const auto recovery = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(release));
    probe->controlTail() = command;
    probe->recoveryTask() = recovery;
    runtime::log::CapturedLog log;
    // The stop goes on past the bound, but with tasks still running it is not a clean one, and
    // the quit or sign-out that it refuses is told why.
    EXPECT_FALSE(stopController());
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_EQ(controller->status().get(), lookup("窓の取得開始や後始末が終了するまでアプリを閉じられません。"));
    const auto lines = log.lines("Transport");
    const auto count = [&](const char* text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // Two timeout lines means one for the command and one for the recovery, and one line marks the
    // whole stop as unclean.
    EXPECT_EQ(count("did not end within 150 ms"), 2) << "the bound does not cover a release the task may be in";
    EXPECT_EQ(count("not stopped cleanly"), 1);
    release.resume();
    await(command.value());
    await(recovery.value());
    // Once `release` ends both tasks and the test has awaited them, the next stop has nothing
    // outstanding and returns true.
    EXPECT_TRUE(stopController()) << "with both ended, a stop is clean again";
}

// A viewer command cancelled inside a release comes out of it only when the release ends,
// which may take the release's whole bound: the stop waits for that, and a release that ends
// within its bound leaves the stop a clean one.
runtime::Awaitable<void> releaseInCommand(MacHostControllerProbe* probe, MediaResources media) {
    // This runs as the control tail, so a cancelled command sits inside a release that ends only
    // when the capture's stop does.
    co_await probe->cleanup(std::move(media));
}

// cancelledTaskWait of 0 would let the stop give up on the command at once, so the 50 ms check
// shows the stop waits for the release instead, bounded here by an hour.
TEST_F(ControllerLifecycleTest, AStopWaitsForACancelledCommandThroughTheReleaseItIsIn) {
    cancelledTaskWait = 0ns;
    releaseWait = 1h;
    makeReady();
    captures.holdStops = true;
    const auto capture = captures.factory()(1, {0, 0, 800, 600}, VideoProfile::standard(), 40000, 7);
    probe->controlTail() = runtime::Task<void>::spawn(ctx.get_executor(),
                                                      releaseInCommand(probe.get(), MediaResources{capture, nullptr}));
    ASSERT_TRUE(waitFor([&] { return captures.waitingStops == 1; }));

    const auto stopping = runtime::Task<bool>::spawn(ctx.get_executor(), stopInTask(controller));
    EXPECT_FALSE(waitFor([&] { return stopping.isDone(); }, 50ms)) << "the stop gave the command up inside its release";
    // Releasing the held capture stop lets the command's release end within its bound. The stop is
    // then clean and leaves nothing stranded.
    captures.releaseStops.resume();
    EXPECT_TRUE(await(stopping.value()));
    EXPECT_EQ(controller->status().get(), lookup("受付を停止しました"));
    EXPECT_TRUE(probe->stranded().empty());
}

// A capture whose stop never ends holds a stop no longer than the release's bound: it is given
// up and kept among the stranded media, and the stop says so.
TEST_F(ControllerLifecycleTest, ACaptureThatNeverStopsIsGivenUpAtTheReleaseBoundAndStranded) {
    // The capture's stop never ends on its own, so the stop returns false after the 300 ms release
    // bound.
    releaseWait = 300ms;
    makeReady();
    captures.holdStops = true;
    const auto capture = captures.factory()(1, {0, 0, 800, 600}, VideoProfile::standard(), 40000, 7);
    probe->capture() = capture;
    EXPECT_FALSE(stopController());
    // The given-up capture is kept in stranded, and its stop count stays 0, because an unfinished
    // stop is not recorded as done.
    ASSERT_TRUE(waitFor([&] { return probe->stranded().size() == 1; })) << "the capture was not kept for later";
    EXPECT_EQ(probe->stranded()[0].capture, capture);
    EXPECT_EQ(captures.made.at(0)->stops, 0) << "a stop cut short was counted as done";
    EXPECT_NE(controller->status().get().find("300 ms"), std::string::npos) << controller->status().get();
    // The stranded entry is cleared before the fixture's teardown runs.
    probe->stranded().clear();
}

// A failure's description shown in the status line goes through the catalog, as every status
// text does.
TEST_F(ControllerLifecycleTest, AFailureShownAfterAdmissionGoesThroughTheCatalog) {
    // An English language environment with staged resources makes lookup() return a translation.
    // The assertion checks that the key does translate, so the final comparison can tell a
    // translated text from a raw one.
    testsupport::ScopedLanguageEnvironment english(std::map<std::string, std::string>{{"LANGUAGE", "en"}});
    english.useStagedResources();
    const std::string key = "接続設定を待っています";
    ASSERT_NE(lookup(key), key) << "no English catalog is staged";
    stun.reset();
    // The bundled reader throws an error whose message is itself a catalog key. markAdmitted()
    // then listens, the listen fails, and the status shows the translated text, not the raw
    // message.
    bundledError = std::make_exception_ptr(std::runtime_error(key));
    make();
    controller->markAdmitted();
    EXPECT_EQ(controller->status().get(), lookup(key));
}

// While a capture start is under way, stop refuses with false at once and sets the refusal status,
// without ever entering its stopping state.
TEST_F(ControllerLifecycleTest, StopGivesFalseWhileACaptureStartIsUnderWay) {
    makeReady();
    probe->transitioning() = true;
    EXPECT_FALSE(stopController());
    EXPECT_EQ(controller->status().get(), lookup("窓の取得開始や後始末が終了するまでアプリを閉じられません。"));
    EXPECT_FALSE(probe->stopping());
}

// Sign-out --------------------------------------------------------------------------------------

enum class SignOutPhase { idle, restoring, listening, relistenPending, joining };

// The state the controller is in when sign-out is asked for.
struct SignOutCase {
    const char* label;
    SignOutPhase phase;
};

class ControllerSignOutTest : public ControllerFixture, public ::testing::WithParamInterface<SignOutCase> {};

// The idle case calls makeReady() after make(), which reuses the existing controller and only sets
// it ready.
TEST_P(ControllerSignOutTest, StopsDiscardsTheJoinAndEndsMissing) {
    make();
    std::shared_ptr<FakeHostJoinRequest> request;
    switch (GetParam().phase) {
        case SignOutPhase::idle: makeReady(); break;
        case SignOutPhase::restoring:
            login->holdRestores = true;
            controller->restore();
            ASSERT_TRUE(waitFor([&] { return login->pendingRestores.size() == 1; }));
            break;
        case SignOutPhase::listening:
            makeReady();
            listenRun(1);
            break;
        case SignOutPhase::relistenPending:
            makeReady();
            rearm.hold = true;
            probe->wantsListening() = true;
            probe->scheduleRearm(false);
            break;
        // Joining: the join model's begin() waits on the fake's pending request, and resuming it
        // with a request moves the model to showing.
        case SignOutPhase::joining:
            request = std::make_shared<FakeHostJoinRequest>();
            controller->join()->begin("google");
            ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == 1; }));
            login->pendingRequests[0].resume(request);
            ASSERT_TRUE(waitFor([&] { return controller->join()->phase().get().kind == Phase::Kind::showing; }));
            break;
    }
    // The join generation is taken before sign-out, so the test can show that sign-out moves it
    // on.
    const auto generation = controller->join()->generation();
    // Only the restoring case held readings. Releasing the hold lets sign-out's own state reading
    // answer, while the parked one stays pending.
    if (login->holdRestores) {
        // The sign-out's own reading of the state answers at once.
        login->holdRestores = false;
    }
    // Whatever the phase, sign-out signs out once, ends missing and signed out with the waiting
    // status, and leaves no helper and no rearm task. It also resets the join model to idle under
    // a new generation and closes any open request exactly once.
    await(controller->signOut());
    // The stopped restore's reading is still pending; its answer is dropped.
    for (auto& pending : login->pendingRestores) pending.resume(HostLoginState::admitted);
    settle();
    EXPECT_EQ(login->signOuts, 1);
    EXPECT_EQ(controller->credentialState().get(), CredentialState::missing);
    EXPECT_EQ(controller->loginState().get(), HostLoginState::signedOut);
    EXPECT_EQ(controller->status().get(), lookup("接続設定を待っています"));
    EXPECT_FALSE(controller->hasTransport());
    EXPECT_FALSE(probe->rearmTask().valid());
    EXPECT_EQ(controller->join()->phase().get(), Phase::idle());
    EXPECT_GT(controller->join()->generation(), generation);
    if (request) {
        EXPECT_EQ(request->closes, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, ControllerSignOutTest,
                         ::testing::Values(SignOutCase{"idle", SignOutPhase::idle},
                                           SignOutCase{"restoring", SignOutPhase::restoring},
                                           SignOutCase{"listening", SignOutPhase::listening},
                                           SignOutCase{"relisten_pending", SignOutPhase::relistenPending},
                                           SignOutCase{"joining", SignOutPhase::joining}),
                         [](const auto& info) { return std::string(info.param.label); });

// The stranded capture refuses its stop. Sign-out tries it once, fails with CAPTURE_STOP_FAILED,
// and then never reaches the login service or the join model, leaving credentials ready.
TEST_F(ControllerLifecycleTest, SignOutIsRefusedWhenTheStopCannotBeConfirmed) {
    makeReady();
    auto capture = std::make_shared<RefusingCapture>();
    probe->stranded().push_back(MediaResources{capture, nullptr});
    const auto generation = controller->join()->generation();
    try {
        await(controller->signOut());
        ADD_FAILURE() << "sign-out went ahead";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "CAPTURE_STOP_FAILED");
        EXPECT_EQ(failure.diagnosticDetail(), "受付の終了を確認できないためサインアウトしません。");
    }
    EXPECT_EQ(login->signOuts, 0);
    EXPECT_EQ(controller->join()->generation(), generation);
    EXPECT_EQ(controller->credentialState().get(), CredentialState::ready);
    EXPECT_EQ(capture->stops, 1);
}

// The errors thrown by the fake's sign-out and by the restore that follows it, and the code the
// reported failure must carry.
struct SignOutFailureCase {
    const char* label;
    std::exception_ptr signOutError;
    std::exception_ptr restoreError;
    const char* code;
};

class ControllerSignOutFailureTest : public ControllerFixture,
                                     public ::testing::WithParamInterface<SignOutFailureCase> {};

// Credentials end missing with the waiting status even when the call throws a HostLoginFailure.
TEST_P(ControllerSignOutFailureTest, EndsMissingAndReportsTheSignOutsCodeFirst) {
    makeReady();
    login->signOutError = GetParam().signOutError;
    login->restoreError = GetParam().restoreError;
    try {
        await(controller->signOut());
        ADD_FAILURE() << "no failure reported";
    } catch (const HostLoginFailure& failure) {
        EXPECT_EQ(failure.code(), GetParam().code);
    }
    EXPECT_EQ(controller->credentialState().get(), CredentialState::missing);
    EXPECT_EQ(controller->status().get(), lookup("接続設定を待っています"));
}

// When both calls fail, the sign-out's code is reported. A restore failure alone gives its own
// code, and a plain std::runtime_error is reported as "internal".
INSTANTIATE_TEST_SUITE_P(
    Failures, ControllerSignOutFailureTest,
    ::testing::Values(SignOutFailureCase{"both_fail", std::make_exception_ptr(vellicor::VellicorError("keychain")),
                                         std::make_exception_ptr(vellicor::VellicorError("network")), "keychain"},
                      SignOutFailureCase{"restore_fails", nullptr,
                                         std::make_exception_ptr(vellicor::VellicorError("network")), "network"},
                      SignOutFailureCase{"other_error", std::make_exception_ptr(std::runtime_error("x")), nullptr,
                                         "internal"}),
    [](const auto& info) { return std::string(info.param.label); });

// Admission -------------------------------------------------------------------------------------

TEST_F(ControllerLifecycleTest, TheJoinModelsSuccessAdmitsAndListens) {
    // The fake starts not admitted. The join request expires ten minutes ahead, and a true reply
    // admits the computer, which readies the credentials, starts listening and returns the join
    // model to idle.
    make();
    login->state = HostLoginState::notAdmitted;
    auto request = std::make_shared<FakeHostJoinRequest>();
    request->expiry = std::chrono::system_clock::now() + 600s;
    controller->join()->begin("apple");
    ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == 1; }));
    login->pendingRequests[0].resume(request);
    ASSERT_TRUE(waitFor([&] { return request->replyWaits == 1; }));
    request->reply.resume(true);
    ASSERT_TRUE(waitFor([&] { return controller->hasTransport(); }));
    EXPECT_EQ(controller->loginState().get(), HostLoginState::admitted);
    EXPECT_EQ(controller->credentialState().get(), CredentialState::ready);
    EXPECT_EQ(controller->join()->phase().get(), Phase::idle());
}

// markAdmitted() readies the credentials even though its listen is refused because of stranded
// media. The status then shows that refusal's full HostFailure message.
TEST_F(ControllerLifecycleTest, AnAdmissionWhoseListenIsRefusedShowsWhy) {
    make();
    probe->stranded().push_back(MediaResources{});
    controller->markAdmitted();
    EXPECT_EQ(controller->credentialState().get(), CredentialState::ready);
    EXPECT_EQ(controller->status().get(),
              HostFailure("CAPTURE_STOP_FAILED", "前の取得資源を解放するまで受付を開始できません。").message());
}

// The signing clock -----------------------------------------------------------------------------

struct ClockCase {
    // How far the helper's reported time is from the fixture's wall clock, and whether the
    // controller should accept it.
    const char* label;
    std::int64_t offsetMillis;
    bool applied;
};

class ControllerSigningClockTest : public ControllerFixture, public ::testing::WithParamInterface<ClockCase> {};

// The test passes the helper's reported time to correctSigningClock(), and that call's return
// value must say whether the time was applied. Only an applied time reaches the login service's
// serverTimes.
TEST_P(ControllerSigningClockTest, BelievesAHelpersTimeOnlyWithinADay) {
    make();
    const std::int64_t reported = wallMillis + GetParam().offsetMillis;
    EXPECT_EQ(controller->correctSigningClock(reported), GetParam().applied);
    EXPECT_EQ(login->serverTimes,
              GetParam().applied ? std::vector<std::int64_t>{reported} : std::vector<std::int64_t>{});
}

// 24 × 3600 × 1000 = 86,400,000 ms.
constexpr std::int64_t kDayMillis = 24LL * 3600 * 1000;

// The window is inclusive. A full day accepted, but one millisecond more is refused. Ten years
// behind is −315,360,000,000,000 ms, far outside the window.
INSTANTIATE_TEST_SUITE_P(Offsets, ControllerSigningClockTest,
                         ::testing::Values(ClockCase{"an_hour_ahead", 3'600'000, true},
                                           ClockCase{"an_hour_behind", -3'600'000, true},
                                           ClockCase{"exactly_a_day", kDayMillis, true},
                                           ClockCase{"a_day_and_a_millisecond", kDayMillis + 1, false},
                                           ClockCase{"years_behind", -10 * 365 * kDayMillis, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Subtracting the fixture's wall time of 1,700,000,000,000 ms from the minimum int64 would not fit
// in int64. Both extremes return false and nothing is forwarded.
TEST_F(ControllerLifecycleTest, ExtremeHelperTimesAreRefusedWithoutOverflow) {
    make();
    EXPECT_FALSE(controller->correctSigningClock(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(controller->correctSigningClock(std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(login->serverTimes.empty());
}

}  // namespace
}  // namespace quillon::testing
