// The controller's stop within `longestStop()`: a second start of the host waits that long (and
// a little more) for a quitting host, so a stop that can outlast it would have the new host give
// up on one that is still ending. The stop here is the heaviest one the controller can be
// driven into, every wait it makes running out its bound, and it must end within the bound
// and no sooner than those waits allow.

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "host/session/controller/ControllerFixture.h"

namespace quillon::testing {
namespace {

// A window capture whose stop takes `duration`, then succeeds.
class SlowStoppingCapture : public FakeVideoCapture {
public:
    explicit SlowStoppingCapture(std::chrono::nanoseconds duration) : duration_(duration) {}

    runtime::Awaitable<void> stop() override {
        co_await runtime::sleep(duration_);
        co_await FakeVideoCapture::stop();
    }

private:
    std::chrono::nanoseconds duration_;
};

// A window capture whose first stop never ends of itself: only the release's bound ends the wait
// for it. Later stops succeed, so the media can be let go once the test is over.
class StuckStoppingCapture : public FakeVideoCapture {
public:
    int begun = 0;

    runtime::Awaitable<void> stop() override {
        if (begun++ == 0) co_await runtime::sleep(std::chrono::hours(1));
        co_await FakeVideoCapture::stop();
    }
};

// Keeps every thread of the blocking pool, on which the helper's lines are written, busy: a
// line queued meanwhile is written only once they are let go. Let go at the latest when it is
// destroyed, so the pool can always be joined.
class BusyLineWriters {
public:
    BusyLineWriters(runtime::BlockingPool& pool, int threads) : threads_(threads) {
        auto gate = gate_.get_future().share();
        for (int i = 0; i < threads; ++i) {
            asio::post(pool.executor(), [gate, busy = busy_] {
                ++*busy;
                gate.wait();
            });
        }
    }
    ~BusyLineWriters() { letGo(); }
    BusyLineWriters(const BusyLineWriters&) = delete;
    BusyLineWriters& operator=(const BusyLineWriters&) = delete;

    bool allBusy() const { return *busy_ == threads_; }
    void letGo() {
        std::call_once(once_, [this] { gate_.set_value(); });
    }

private:
    const int threads_;
    std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
    std::promise<void> gate_;
    std::once_flag once_;
};

// Lets the helper's stop line through `early` before its bound runs out: the helper's stop
// polls through this sleeper, and its first poll, the wait for the stop line, begins its clock.
struct StopLineRelease {
    std::chrono::nanoseconds after{};
    std::weak_ptr<BusyLineWriters> writers;
    std::optional<std::chrono::steady_clock::time_point> firstPoll;

    void polled() {
        const auto held = writers.lock();
        if (!held) return;
        const auto now = std::chrono::steady_clock::now();
        if (!firstPoll) firstPoll = now;
        if (now - *firstPoll >= after) {
            held->letGo();
            writers.reset();
        }
    }
};

class ControllerStopBoundTest : public ControllerFixture {
protected:
    ControllerStopBoundTest() {
        // A few hundred milliseconds each: far above what a busy machine under a sanitizer adds
        // to a wait, so that a bound that falls short by a whole wait cannot pass for noise.
        releaseWait = 300ms;
        cancelledTaskWait = 650ms;
        transportOptions.stopLineBound = 600ms;
        transportOptions.exitBound = 700ms;
        transportOptions.terminateBound = 800ms;
        transportOptions.pollInterval = 20ms;
        transportOptions.sleep = [release = release_](std::chrono::nanoseconds interval) {
            release->polled();
            return runtime::sleep(interval);
        };
    }

    // How long before its bound a wait that must still succeed is let end.
    static constexpr std::chrono::milliseconds kEarly{100};

    std::shared_ptr<StopLineRelease> release_ = std::make_shared<StopLineRelease>();
};

// The heaviest stop: a recovery and a viewer command that both ignore their cancellation, the
// media the stop takes off, one stranded entry whose stop hangs, and a helper that ignores its
// stop line and SIGTERM, its stop line getting through only at the end of its bound.
//
// Two pairs of waits exclude each other at their very limits, so one of each ends just inside
// its bound: a release of the stop's media that runs out its bound fails, and then the stranded
// media are not retried; a stop line that runs out its bound makes the helper's stop go
// straight to SIGTERM without waiting for its exit.
//
// An end-of-session clean-up still under way cannot add to this: it began before the stop (no
// helper event is heard while a stop runs), and the stop waits for it only after the recovery
// and the command, by when it has had longer than its own bound to end. After a session's end
// the helper cannot start a recovery, a command or a capture anyway.
TEST_F(ControllerStopBoundTest, TheHeaviestStopEndsWithinTheLongestStop) {
    fake.setScript(1, FakeTransportScript().ignoreStop().ignoreSigterm().note("ready"));
    makeReady();
    listenRun(1);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return fake.noted("ready", 1); }));

    runtime::OneShot<void> recoveryEnds;
    runtime::OneShot<void> commandEnds;
    const auto recovery = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(recoveryEnds));
    const auto command = runtime::Task<void>::spawn(ctx.get_executor(), ignoreCancellation(commandEnds));
    probe->recoveryTask() = recovery;
    probe->controlTail() = command;
    const auto media = std::make_shared<SlowStoppingCapture>(releaseWait - kEarly);
    probe->capture() = media;
    const auto stranded = std::make_shared<StuckStoppingCapture>();
    probe->stranded().push_back(MediaResources{stranded, nullptr});

    const auto writers = std::make_shared<BusyLineWriters>(blocking, 2);
    ASSERT_TRUE(FakeTransport::waitUntil([&] { return writers->allBusy(); }));
    release_->after = transportOptions.stopLineBound - kEarly;
    release_->writers = writers;

    const auto longest = services().longestStop();
    const auto began = std::chrono::steady_clock::now();
    const bool stopped = stopController();
    const auto took = std::chrono::steady_clock::now() - began;

    // Every wait happened as meant; otherwise the duration below says nothing.
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(recovery.isDone()) << "the recovery's wait did not run out";
    EXPECT_FALSE(command.isDone()) << "the command's wait did not run out";
    EXPECT_EQ(media->stops, 1) << "the stop's media release did not succeed inside its bound";
    EXPECT_EQ(stranded->begun, 1) << "the stranded media were not retried";
    const auto lines = fake.stdinLines(1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"type":"stop"})"), lines.end())
        << "the stop line did not get through, so the helper's exit was not waited for";
    EXPECT_TRUE(controller->hasTransport()) << "the helper did not outlive its termination request";

    const auto& options = transportOptions;
    const auto heaviest = 2 * (releaseWait + cancelledTaskWait) + releaseWait + releaseWait + options.stopLineBound +
                          options.exitBound + options.terminateBound;
    // What a busy machine adds or a wait's end takes off may not come near a whole bound.
    const auto margin =
        std::min({releaseWait, cancelledTaskWait, options.stopLineBound, options.exitBound, options.terminateBound}) /
        2;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LE(took, longest + margin) << "the stop took " << duration_cast<milliseconds>(took).count()
                                      << " ms, the longest stop is " << duration_cast<milliseconds>(longest).count()
                                      << " ms";
    EXPECT_GE(took, heaviest - 2 * kEarly - margin)
        << "the stop took " << duration_cast<milliseconds>(took).count() << " ms; its waits alone take "
        << duration_cast<milliseconds>(heaviest - 2 * kEarly).count() << " ms";

    writers->letGo();
    recoveryEnds.resume();
    commandEnds.resume();
    await(recovery.value());
    await(command.value());
    probe->exitCleanupTask() = {};
    ::kill(*fake.pid(1), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return probe->exitCleanupTask().valid() && probe->exitCleanupTask().isDone(); }))
        << "the helper's end was not handled";
    EXPECT_TRUE(probe->stranded().empty());
}

}  // namespace
}  // namespace quillon::testing
