/*
 * Exercises WindowCapture against a fake window stream source and a fake compression codec.
 * Construction sizes the stream and encoder from the profile's fit of the window; start and stop
 * drive the stream and flush the encoder. Failures from the stream, the encoder and a first-frame
 * watchdog reach a hook only until stop begins. CaptureFixture owns one capture and runs its
 * awaitables on a private io_context, while Reports collects hook calls from any thread. A
 * parameterised suite cancels the calling task at each platform wait, and a stop past its bound
 * leaves the capture started for a later retry.
 */
#include "host/media/WindowCapture.h"
#include "platform/net/UdpDatagramNetwork.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"
#include "host/media/WindowStreamError.h"
#include "runtime/CleanupOverdue.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/common/ThreadGate.h"
#include "support/media/FakeH264Compression.h"
#include "support/media/FakeWindowStream.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::FakeCompression;
using testing::FakeWindowStream;
using testing::FakeWindowStreamSource;

constexpr std::int64_t kDiscardPort = 9;  // nothing listens; the fake codec sends nothing anyway

// Failures the hook received, from whichever thread; waitable with a bound.
class Reports {
public:
    // Each hook captures this, so the Reports object must outlive every capture or output given
    // the hook.
    HostVideoCapture::FailureHook hook() {
        return [this](const HostFailure& failure) {
            // The hook may run on the stream or compression thread, so the append and the notify
            // both happen under the lock.
            std::lock_guard lock(mutex_);
            seen_.emplace_back(failure.code(), failure.diagnosticDetail());
            changed_.notify_all();
        };
    }

    // Returns false if fewer than count failures arrive within bound; the predicate also covers
    // reports that came in before the wait began.
    bool waitForCount(std::size_t count, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return seen_.size() >= count; });
    }

    // Returns a copy so callers can compare it without holding the lock.
    std::vector<std::pair<std::string, std::string>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

struct CaptureFixture {
    platform::UdpDatagramNetwork network;

    // The long defaults keep the watchdog and the stop bound from firing in ordinary tests; a test
    // shortens firstFrameWait to make the watchdog report, or stopWait to force an overdue stop.
    explicit CaptureFixture(std::chrono::nanoseconds firstFrameWait = 1h, DisplayRect frame = {0, 0, 640, 360},
                            std::chrono::nanoseconds stopWait = 30s) {
        capture = std::make_unique<WindowCapture>(
            7, frame, VideoProfile::standard(), kDiscardPort, 0xC0FFEE,
            WindowCapture::Services{&codec, &streams, &network, firstFrameWait, stopWait});
        // Installed right after construction, so every failure from start onward reaches reports.
        capture->setOnFailure(reports.hook());
    }

    // Constructing the capture makes one stream, so the last stream made is this capture's.
    FakeWindowStream& stream() { return streams.last(); }
    // start and stop return awaitables; await runs io until they finish and rethrows their
    // failure, which the tests rely on.
    void start() { testsupport::await(io, capture->start()); }
    void stop() { testsupport::await(io, capture->stop()); }

    bool deliverImage() {
        // A 16x16 image at 4 bytes per pixel, so the row stride passed is 16 * 4 = 64; the 1s
        // frame time is what the codec log records.
        static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
        return stream().deliver(VideoFrame{16, 16, 64, pixels, 1s});
    }

    asio::io_context io;
    FakeCompression codec;
    FakeWindowStreamSource streams;
    Reports reports;
    // Declared last, so it is destroyed before the codec, stream source, reports and network it
    // was given pointers to.
    std::unique_ptr<WindowCapture> capture;
};

struct SizeCase {
    DisplayRect frame;
    const char* profile;
    std::int64_t width;
    std::int64_t height;
};

TEST(WindowCaptureTest, TheStreamAndEncoderAreMadeForTheProfilesFitOfTheWindow) {
    const SizeCase cases[] = {
        {{0, 0, 1000, 700}, "standard", 1000, 700},
        {{0, 0, 2000, 1000}, "standard", 1280, 640},
        {{0, 0, 1001, 701}, "standard", 1000, 700},
        {{0, 0, 3840, 2160}, "wqhd120", 2560, 1440},
    };
    platform::UdpDatagramNetwork network;
    for (const auto& c : cases) {
        FakeCompression codec;
        FakeWindowStreamSource streams;
        const auto profile = VideoProfile::named(c.profile);
        // Only the codec, stream source and network are given, so the remaining Services fields
        // keep their defaults.
        WindowCapture capture(42, c.frame, profile, kDiscardPort, 5, {&codec, &streams, &network});
        EXPECT_EQ(capture.width(), c.width);
        EXPECT_EQ(capture.height(), c.height);
        EXPECT_EQ(capture.ssrc(), 5u);
        // The encoder is created by the constructor, before any start, at the same fitted size as
        // the stream.
        EXPECT_EQ(codec.requestedWidth, c.width);
        EXPECT_EQ(codec.requestedHeight, c.height);
        ASSERT_EQ(streams.made.size(), 1u);
        const auto& stream = *streams.made[0];
        EXPECT_EQ(stream.window, 42u);
        EXPECT_EQ(stream.configuration.width, c.width);
        EXPECT_EQ(stream.configuration.height, c.height);
        EXPECT_EQ(stream.configuration.fps, profile.fps);
        // Every stream gets a queue depth of 3, no cursor and no audio, whatever the profile.
        EXPECT_EQ(stream.configuration.queueDepth, 3);
        EXPECT_FALSE(stream.configuration.showsCursor);
        EXPECT_FALSE(stream.configuration.capturesAudio);
        // The stream keeps the delegate only weakly; not expired means something else still keeps
        // it alive.
        EXPECT_FALSE(stream.delegate.expired());
    }
}

TEST(WindowCaptureTest, CreationFailsWithTheSendersOrTheEncodersFailure) {
    platform::UdpDatagramNetwork network;
    FakeCompression codec;
    FakeWindowStreamSource streams;
    try {
        // Port 0 fails with INVALID_PORT.
        WindowCapture capture(1, {0, 0, 100, 100}, VideoProfile::standard(), 0, 1, {&codec, &streams, &network});
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "INVALID_PORT");
    }
    // With a valid port, the codec's badSize result surfaces as VIDEO_ENCODER_UNAVAILABLE.
    codec.createResult = H264CompressionResult::badSize;
    try {
        WindowCapture capture(1, {0, 0, 100, 100}, VideoProfile::standard(), kDiscardPort, 1,
                              {&codec, &streams, &network});
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "VIDEO_ENCODER_UNAVAILABLE");
    }
    // Neither failed construction reached stream creation.
    EXPECT_TRUE(streams.made.empty());
}

TEST(WindowCaptureTest, FramesReachTheEncoderAndAFrameWithoutAnImageDoesNot) {
    CaptureFixture f;
    f.start();
    EXPECT_EQ(f.stream().starts, 1);
    EXPECT_TRUE(f.capture->started());
    // A default frame carries no image: the stream accepts it, but it never reaches the encoder,
    // so only the 1s frame is logged.
    ASSERT_TRUE(f.stream().deliver(VideoFrame{}));
    ASSERT_TRUE(f.deliverImage());
    f.stop();  // the flush runs on the queue after the frames: the log is settled
    EXPECT_EQ(f.codec.log.frameTimes, (std::vector<std::chrono::nanoseconds>{1s}));
    // After stop, the encoder session has been completed and invalidated once each.
    EXPECT_EQ(f.codec.log.completed, 1);
    EXPECT_EQ(f.codec.log.invalidated, 1);
}

TEST(WindowCaptureTest, TheWatchdogReportsAWindowThatNeverDeliversOnce) {
    // A 1ms first-frame wait lets the watchdog fire almost at once, because no frame is ever
    // delivered.
    CaptureFixture f(1ms);
    f.start();
    ASSERT_TRUE(f.reports.waitForCount(1));
    f.stop();
    // Exactly one WINDOW_UNAVAILABLE report arrives, and the stop adds none.
    EXPECT_EQ(f.reports.seen(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"WINDOW_UNAVAILABLE", "この窓の映像を取得できませんでした。別の窓を選んでください。"}}));
}

TEST(WindowCaptureTest, TheWatchdogIsSilencedByAFrameAndByStopping) {
    // The output decides; the capture only arms it (above).
    platform::UdpDatagramNetwork network;
    FakeCompression codec;
    // The output is built directly around an encoder and sender, so reportIfNoFrame can be called
    // by hand without relying on timing.
    auto output = std::make_shared<CaptureOutput>(std::make_unique<VideoEncoder>(
        std::make_unique<RTPSender>(network, kDiscardPort, 96, 1), 16, 16, 3'000'000, 30, codec));
    Reports reports;
    output->setOnFailure(reports.hook());
    output->didOutputFrame(VideoFrame{});  // no image: does not count
    EXPECT_FALSE(output->receivedFrame());
    static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
    // One frame with an image is enough for receivedFrame, so the check that follows stays silent.
    output->didOutputFrame(VideoFrame{16, 16, 64, pixels, 0ns});
    output->reportIfNoFrame();
    EXPECT_TRUE(reports.seen().empty());

    auto quiet = std::make_shared<CaptureOutput>(std::make_unique<VideoEncoder>(
        std::make_unique<RTPSender>(network, kDiscardPort, 96, 1), 16, 16, 3'000'000, 30, codec));
    quiet->setOnFailure(reports.hook());
    // A deactivated output never reports, even though it received no frame at all.
    quiet->deactivate();
    quiet->reportIfNoFrame();
    EXPECT_TRUE(reports.seen().empty());
}

TEST(WindowCaptureTest, FailuresReachTheHookOnlyUntilStopBegins) {
    CaptureFixture f;
    f.start();
    // Three separate failure paths follow: the stream stopping by itself, a failed encode call,
    // and a report arriving later through the session's output callback.
    f.stream().stopByItself("window closed");
    f.codec.last->encodeResult = H264CompressionResult::encodeFailed;
    ASSERT_TRUE(f.deliverImage());
    f.codec.last->output(H264CompressionResult::badFrame, nullptr);  // the compression thread's report
    // Waits because the reports can come from other threads; they are expected in the order they
    // were triggered.
    ASSERT_TRUE(f.reports.waitForCount(3));
    EXPECT_EQ(f.reports.seen(), (std::vector<std::pair<std::string, std::string>>{
                                    {"CAPTURE_STOPPED", "画面取得が停止しました: window closed"},
                                    {"VIDEO_ENCODE_FAILED", "映像を圧縮できませんでした（-1009）。"},
                                    {"VIDEO_ENCODE_FAILED", "映像を圧縮できませんでした（-1005）。"}}));

    // The session is gone after the stop; its output call into the encoder is kept to play a
    // report that was still on its way.
    const auto lateOutput = f.codec.last->output;
    f.stop();  // already stopped by itself: still a success
    EXPECT_FALSE(f.capture->started());
    // After the stop every path is tried again, and none adds a report, so the count stays at 3.
    f.stream().stopByItself("again");
    f.deliverImage();
    lateOutput(H264CompressionResult::badFrame, nullptr);
    EXPECT_EQ(f.reports.seen().size(), 3u);
}

TEST(WindowCaptureTest, AFailedStopIsThrownAfterTheFlushAndCanBeRetried) {
    CaptureFixture f;
    f.start();
    // The fake stream's stop throws this message as a WindowStreamError.
    f.stream().refuseStop = "stop refused";
    try {
        f.stop();
        ADD_FAILURE();
    } catch (const WindowStreamError& error) {
        EXPECT_STREQ(error.what(), "stop refused");
    }
    // The stop failed, so the capture stays started, yet the encoder was already invalidated
    // before the error was thrown.
    EXPECT_TRUE(f.capture->started());
    EXPECT_EQ(f.codec.log.invalidated, 1);
    f.stream().refuseStop.reset();
    f.stop();
    EXPECT_FALSE(f.capture->started());
    // stops counts both attempts, the refused one and the one that succeeded.
    EXPECT_EQ(f.stream().stops, 2);
    f.stop();  // a stopped capture stops again quietly
    EXPECT_EQ(f.stream().stops, 2);
}

TEST(WindowCaptureTest, AStartTheStreamRefusesIsThrown) {
    CaptureFixture refusedOutput;
    // Refusing the output fails start before the stream is ever started.
    refusedOutput.stream().refuseOutput = "no output";
    EXPECT_THROW(refusedOutput.start(), WindowStreamError);
    EXPECT_EQ(refusedOutput.stream().starts, 0);

    CaptureFixture refusedStart;
    refusedStart.stream().refuseStart = "no start";
    EXPECT_THROW(refusedStart.start(), WindowStreamError);
    EXPECT_FALSE(refusedStart.capture->started());
    refusedStart.stop();  // nothing to stop in the stream; the encoder is still flushed
    EXPECT_EQ(refusedStart.stream().stops, 0);
    EXPECT_EQ(refusedStart.codec.log.invalidated, 1);
}

TEST(WindowCaptureTest, AKeyframeRequestForcesTheNextFrameAndAsksTheStreamForOne) {
    CaptureFixture f;
    f.start();
    // The request is queued ahead of the two frames, so only the first is forced, and the stream
    // is asked for one new frame.
    f.capture->requestKeyframe();
    ASSERT_TRUE(f.deliverImage());  // queued behind the request
    ASSERT_TRUE(f.deliverImage());
    f.stop();
    EXPECT_EQ(f.codec.log.forcedFrames, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.stream().frameRequests, 1);
}

// ---- cancellation of the caller at each wait -------------------------------------------------

enum class HeldWait { streamStart, streamStop, encoderFlush };

struct HeldCase {
    const char* label;
    HeldWait wait;
};

// Each instance holds one platform wait on a gate and cancels the caller while it is held.
class WindowCaptureCancelTest : public ::testing::TestWithParam<HeldCase> {};

// The call is wrapped in a coroutine so it can be spawned as a cancellable Task.
runtime::Awaitable<void> startCapture(WindowCapture* capture) { co_await capture->start(); }
runtime::Awaitable<void> stopCapture(WindowCapture* capture) { co_await capture->stop(); }

// The task that started or stopped the capture is cancelled while the platform holds the wait;
// once the platform lets go, nothing runs, and the stop is a success, never a failure.
TEST_P(WindowCaptureCancelTest, ACancelledCallerLeavesNothingRunningAndNoFailedStop) {
    CaptureFixture f;
    auto gate = std::make_shared<testsupport::ThreadGate>();
    const auto held = GetParam().wait;
    // Only the held wait gets the gate; the others pass straight through.
    f.stream().holdStart = held == HeldWait::streamStart ? gate : nullptr;
    f.stream().holdStop = held == HeldWait::streamStop ? gate : nullptr;
    if (held == HeldWait::streamStart) {
        auto starting = runtime::Task<void>::spawn(f.io.get_executor(), startCapture(f.capture.get()));
        // Runs the loop until the platform side reaches the gate, so the cancel lands while the
        // wait is held.
        ASSERT_TRUE(testsupport::runUntil(f.io, [&] { return gate->arrivals() >= 1; }));
        starting.cancel();
        // The starting task ends as Cancelled at once, even though the stream start is still held
        // on the gate.
        EXPECT_THROW(testsupport::await(f.io, starting.value()), runtime::Cancelled);
        gate->open();
        // Once the gate opens, this stop must undo the start that finished behind the cancelled
        // caller.
        f.stop();
    } else {
        f.start();
        // For the flush case the encoder's completion callback goes through the gate, so the flush
        // is the held wait.
        if (held == HeldWait::encoderFlush) f.codec.last->onComplete = [gate] { gate->pass(); };
        auto stopping = runtime::Task<void>::spawn(f.io.get_executor(), stopCapture(f.capture.get()));
        ASSERT_TRUE(testsupport::runUntil(f.io, [&] { return gate->arrivals() >= 1; }));
        stopping.cancel();
        testsupport::pollReady(f.io);
        // The stop must not finish while the platform holds it, even though its caller was
        // cancelled.
        EXPECT_FALSE(stopping.isDone()) << "the caller's cancellation cut the stop short";
        gate->open();
        // Once released, the stop completes as a success rather than as Cancelled.
        EXPECT_NO_THROW(testsupport::await(f.io, stopping.value()));
    }
    EXPECT_FALSE(f.stream().running) << "the stream was left running";
    EXPECT_FALSE(f.capture->started());
    // Each case ends with exactly one stream stop and one invalidation, and a further stop adds
    // nothing.
    EXPECT_EQ(f.stream().stops, 1);
    EXPECT_EQ(f.codec.log.invalidated, 1);
    f.stop();  // nothing is left to stop
    EXPECT_EQ(f.stream().stops, 1);
}

INSTANTIATE_TEST_SUITE_P(Waits, WindowCaptureCancelTest,
                         ::testing::Values(HeldCase{"streamStart", HeldWait::streamStart},
                                           HeldCase{"streamStop", HeldWait::streamStop},
                                           HeldCase{"encoderFlush", HeldWait::encoderFlush}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(WindowCaptureTest, AStopPastItsBoundFailsAndLeavesTheCaptureStartedForALaterStop) {
    // A 50ms stop bound, combined with a held stream stop, makes the stop overdue.
    CaptureFixture f(1h, {0, 0, 640, 360}, 50ms);
    f.start();
    auto gate = std::make_shared<testsupport::ThreadGate>();
    f.stream().holdStop = gate;
    // CleanupOverdue is thrown while the stream stop is still held, and the capture stays started.
    EXPECT_THROW(f.stop(), runtime::CleanupOverdue);
    EXPECT_TRUE(f.capture->started());
    gate->open();
    // After the gate opens, a later stop finishes the work the overdue one left.
    f.stop();
    EXPECT_FALSE(f.capture->started());
    EXPECT_FALSE(f.stream().running);
}

}  // namespace
}  // namespace quillon
