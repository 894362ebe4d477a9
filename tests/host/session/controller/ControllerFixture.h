#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/login/HostJoinModel.h"
#include "host/media/HostVideoCapture.h"
#include "host/media/WindowCatalog.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "platform/process/LinuxHelperLauncher.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/Bundle.h"
#include "runtime/IoThread.h"
#include "runtime/OneShot.h"
#include "runtime/Shielded.h"
#include "runtime/Sleep.h"
#include "support/common/Await.h"
#include "support/input/FakeDesktop.h"
#include "support/login/FakeHostLoginService.h"
#include "support/media/FakeProcessAudioNative.h"
#include "support/media/FakeWindowDesktop.h"
#include "support/media/RecordingRTPSender.h"
#include "support/session/FakeVideoCapture.h"
#include "support/session/MacHostControllerProbe.h"
#include "support/session/ScriptedVideoCaptures.h"
#include "support/transport/CountingHelperLauncher.h"
#include "support/transport/FakeTransport.h"

namespace quillon::testing {

using namespace std::chrono_literals;
using CredentialState = MacHostController::CredentialState;
using AudioPermission = MacHostController::AudioPermission;

// The waits before listening again: recorded, and over at once (after a turn of the
// executor), or, while held, only when the test releases them.
class RearmSleeps {
public:
    std::vector<std::chrono::nanoseconds> requested;
    bool hold = false;
    runtime::OneShot<void> release;

    runtime::Sleeper sleeper() {
        return [this](std::chrono::nanoseconds duration) { return wait(this, duration); };
    }

private:
    static runtime::Awaitable<void> wait(RearmSleeps* self, std::chrono::nanoseconds duration) {
        self->requested.push_back(duration);
        if (self->hold) {
            auto gate = self->release;
            co_await gate.wait();
            co_return;
        }
        co_await runtime::sleep(std::chrono::milliseconds(1));
    }
};

// A window capture whose stop fails until told otherwise.
class RefusingCapture : public FakeVideoCapture {
public:
    RefusingCapture() { refuse = true; }
};

// A command or recovery that never honours its cancellation: it ends only when `until` is resumed.
inline runtime::Awaitable<void> ignoreCancellation(runtime::OneShot<void> until) {
    auto wait = until.wait();
    co_await runtime::shielded(std::move(wait));
}

// A release of the media that ends, with `answer`'s value, only when the test resumes it.
inline runtime::Awaitable<bool> heldRelease(runtime::OneShot<bool> answer) { co_return co_await answer.wait(); }

// The controller's stop as a task of its own, so a test can run something beside it.
inline runtime::Awaitable<bool> stopInTask(std::shared_ptr<MacHostController> controller) {
    co_return co_await controller->stop();
}

// One session controller over the fake transport helper (a real process), a fake login
// service, a scripted desktop and input system, and the fake sound server; the main executor
// is an io_context this test drives.
class ControllerFixture : public ::testing::Test {
protected:
    ControllerFixture() {
        transportOptions.pollInterval = 10ms;
        desktop.windows = {FakeWindowDesktop::window(101, 500, "Editor", {0, 0, 800, 600})};
        input.activation->running = {500};
    }

    ~ControllerFixture() override {
        // Nothing may reach the context after it is gone: every helper this test started is
        // ended (by its own pid) and its exit delivered first.
        if (controller && controller->hasTransport()) {
            try {
                testsupport::await(ctx, controller->stop(), 30s);
            } catch (...) {
            }
        }
        for (int run = 1; run <= fake.runCount(); ++run) {
            if (auto pid = fake.pid(run); pid && processAlive(*pid)) ::kill(*pid, SIGKILL);
        }
        for (int run = 1; run <= fake.runCount(); ++run) {
            if (auto pid = fake.pid(run)) waitForProcessGone(*pid);
        }
        // The controller cancels the tasks it holds as it goes, and each ends on a later turn of
        // the context: the context runs until they have. A task still parked in a wait when the
        // context goes would be lost with it rather than ended.
        const auto held = probe ? probe->heldTasks() : std::vector<runtime::Task<void>>{};
        probe.reset();
        controller.reset();
        EXPECT_TRUE(testsupport::runUntil(
            ctx, [&] { return std::all_of(held.begin(), held.end(), [](const auto& task) { return task.isDone(); }); },
            20s))
            << "a task of the controller outlived it";
        // A reaped helper's exit still comes from the link's own threads, and each lets go of
        // its session only after handing the exit over: the sessions are gone when nothing
        // more can reach the context.
        EXPECT_TRUE(testsupport::runUntil(
            ctx, [this] { return helpers.held() == 0; }, 20s))
            << helpers.held() << " transport sessions outlived the test";
        testsupport::runUntil(
            ctx, [] { return false; }, 10ms);
    }

    MacHostController::Services services() {
        MacHostController::Services s;
        s.mainExecutor = ctx.get_executor();
        s.launcher = &helpers;
        s.transportOptions = transportOptions;
        s.bundledStunURLs = [this] {
            ++bundledReads;
            if (bundledError) std::rethrow_exception(bundledError);
            return bundledStun;
        };
        s.audioNative = audioNative;
        s.network = &datagrams;
        s.audioEncodeExecutor = audioThread.executor();
        s.blocking = &blocking;
        s.sleep = rearm.sleeper();
        s.wallNow = [this] { return wallMillis; };
        s.cancelledTaskWait = cancelledTaskWait;
        s.releaseWait = releaseWait;
        s.makeVideoCapture = captures.factory();
        s.drawSSRC = drawSSRC;
        s.heartbeatInterval = heartbeatInterval;
        s.recoveryEventWait = recoveryEventWait;
        return s;
    }

    void make() {
        MacHostController::Components components;
        components.login = login;
        components.stunURLs = stun;
        components.transportExecutable = executable;
        components.catalog =
            std::make_unique<WindowCatalog>(listing ? *listing : desktop.listing(), desktop.accessibility(), 4242);
        components.input = std::make_unique<HostInput>(input.system());
        controller = MacHostController::create(services(), std::move(components));
        probe = std::make_unique<MacHostControllerProbe>(*controller);
    }

    // Admitted with a usable key, as a restore that found this computer admitted leaves it.
    void makeReady() {
        if (!controller) make();
        probe->setLoginState(HostLoginState::admitted);
        probe->setCredentialState(CredentialState::ready);
    }

    // Listens and waits until helper run `run` has started and noted "up" (when its script
    // says so) or read its start line.
    std::shared_ptr<TransportSession> listenRun(int run) {
        controller->listen();
        auto session = probe->transport();
        EXPECT_TRUE(FakeTransport::waitUntil([&] { return fake.stdinLines(run).size() >= 1; }))
            << "helper run " << run << " did not read its start line";
        return session;
    }

    // A script that waits for the signal "exit-<run>" and then exits with `status`.
    static FakeTransportScript exitOnSignal(int run, int status) {
        FakeTransportScript script;
        script.waitSignal("exit-" + std::to_string(run)).exit(status);
        return script;
    }

    // Lets helper `run` exit (see exitOnSignal) and waits until the controller has handled the
    // exit and its clean-up.
    void exitRun(int run) {
        probe->exitCleanupTask() = {};
        fake.signal("exit-" + std::to_string(run));
        ASSERT_TRUE(waitFor([&] { return probe->exitCleanupTask().valid() && probe->exitCleanupTask().isDone(); }))
            << "the exit of helper run " << run << " was not handled";
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
        return testsupport::runUntil(ctx, done, bound);
    }

    void settle(std::chrono::milliseconds bound = 5ms) {
        testsupport::runUntil(
            ctx, [] { return false; }, bound);
    }

    template <class T>
    T await(runtime::Awaitable<T> work, std::chrono::milliseconds bound = 30s) {
        return testsupport::await(ctx, std::move(work), bound);
    }

    bool stopController() { return await(controller->stop()); }

    static std::string lookup(std::string_view text) {
        return runtime::Bundle::main().localizedString(text, "Localizable");
    }

    // The HostFailure `call` throws; fails the test when it throws none.
    static HostFailure failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const HostFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "no HostFailure thrown";
        return HostFailure("NONE", "none");
    }

    static bool processAlive(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

    // A process that ended and was reaped leaves nothing in /proc; an unreaped one would stay
    // there as a zombie.
    static bool waitForProcessGone(pid_t pid, std::chrono::milliseconds bound = 20s) {
        return FakeTransport::waitUntil([&] { return !processAlive(pid); }, bound);
    }

    asio::io_context ctx;
    platform::LinuxHelperLauncher launcher;
    CountingHelperLauncher helpers{launcher};
    FakeTransport fake;
    // The helpers' writes and the audio probe; joined before the context they report to goes.
    runtime::BlockingPool blocking{2};
    runtime::IoThread audioThread;
    std::shared_ptr<FakeProcessAudioNative> audioNative = std::make_shared<FakeProcessAudioNative>();
    RecordingDatagrams datagrams;
    FakeWindowDesktop desktop;
    FakeDesktop input;
    std::shared_ptr<FakeHostLoginService> login = std::make_shared<FakeHostLoginService>();
    RearmSleeps rearm;
    TransportSession::Options transportOptions;
    std::optional<std::vector<std::string>> stun = std::vector<std::string>{"stun:stun.example:3478"};
    std::vector<std::string> bundledStun{"stun:bundled.example:3478"};
    std::exception_ptr bundledError;
    int bundledReads = 0;
    std::optional<std::filesystem::path> executable = FakeTransport::executable();
    std::int64_t wallMillis = 1'700'000'000'000;
    std::chrono::nanoseconds cancelledTaskWait = 5s;
    std::chrono::nanoseconds releaseWait = 10s;
    std::optional<WindowCatalog::Listing> listing;  // instead of the desktop's
    ScriptedVideoCaptures captures;
    std::function<std::uint32_t()> drawSSRC;  // the system's random SSRCs when empty
    // The heartbeat stays out of the way of tests that do not drive it.
    std::chrono::nanoseconds heartbeatInterval = std::chrono::hours(1);
    std::chrono::nanoseconds recoveryEventWait = 30s;
    std::shared_ptr<MacHostController> controller;
    std::unique_ptr<MacHostControllerProbe> probe;
};

}  // namespace quillon::testing
