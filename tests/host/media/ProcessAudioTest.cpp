/*
 * Drives ProcessAudio through FakeProcessAudioNative, which logs each native call by name and can
 * be scripted to fail, and uses Recorder to capture what reaches the send operation. The tests
 * cover the opening sequence and its reverse release, how each failing step maps to a HostFailure
 * code, and what stop() must still release afterwards. They also cover retries of a failed
 * release, checks on delivered buffer shapes, and the assembly of audio into 960-sample frames
 * with advancing timestamps on the single-thread encode pool. Further tests check failure reports
 * through setOnFailure, process listing and descendant lookup, the permission probe, and one
 * end-to-end run that sends Opus over RTP to a local UDP receiver.
 */
#include "host/media/ProcessAudio.h"
#include "platform/net/UdpDatagramNetwork.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"
#include "support/media/ExpectHostFailure.h"
#include "support/media/FailureLog.h"
#include "support/media/FakeProcessAudioNative.h"
#include "support/media/OpusPacketDecoder.h"
#include "support/media/RtpReceiver.h"
#include "support/media/ToneAnalysis.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::expectHostFailure;
using testing::FakeProcessAudioNative;
using Buffer = ProcessAudioNative::Buffer;
using Error = ProcessAudioNative::Error;
using Calls = std::vector<std::string>;

// Upper bound on every wait, so a missed notification fails the test instead of hanging it.
constexpr auto kBound = 10s;

// tapUID and tapFormat are reads, so the release lists only the four created objects, in reverse
// order of creation.
const Calls kOpening = {"createProcessTap", "tapUID", "createAggregate", "tapFormat", "createIOProc", "startDevice"};
const Calls kRelease = {"stopDevice", "destroyIOProc", "destroyAggregate", "destroyProcessTap"};

// Isolates the calls stop() made after a failed start had already logged its own.
Calls callsAfter(const Calls& all, std::size_t from) {
    return Calls(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// What reaches the sending operation, from whatever thread.
class Recorder {
public:
    struct Frame {
        std::vector<float> samples;
        std::uint32_t timestamp;
    };

    // Sends at these attempt indexes fail (with a HostFailure, or a plain error when `plain`).
    std::vector<std::size_t> failAt;
    bool plain = false;

    // The lambda captures this, so the Recorder must outlive every queued send, which is why the
    // fixture's TearDown joins the pool.
    ProcessAudio::SendFrame sendFrame() {
        return [this](std::span<const float> frame, std::uint32_t timestamp) {
            std::lock_guard guard(lock_);
            // The attempt index is taken before the failure check, so failAt counts every attempt
            // including failed ones, and attempted_ logs timestamps even for sends that throw.
            const std::size_t attempt = attempts_++;
            attempted_.push_back(timestamp);
            // Notifies before a possible throw, so waiters also see attempts that fail.
            changed_.notify_all();
            if (std::find(failAt.begin(), failAt.end(), attempt) != failAt.end()) {
                if (plain) throw std::runtime_error("socket gone");
                throw HostFailure("RTP_SEND_FAILED", "映像RTPを送れませんでした。");
            }
            // Only successful sends are kept, together with their samples.
            sent_.push_back({std::vector<float>(frame.begin(), frame.end()), timestamp});
        };
    }

    bool waitForAttempts(std::size_t count) {
        std::unique_lock guard(lock_);
        // Returns false if the count is not reached within kBound.
        return changed_.wait_for(guard, kBound, [&] { return attempts_ >= count; });
    }
    std::vector<Frame> sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }
    std::vector<std::uint32_t> attempted() {
        std::lock_guard guard(lock_);
        return attempted_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t attempts_ = 0;
    std::vector<std::uint32_t> attempted_;
    std::vector<Frame> sent_;
};

// Interleaved stereo where left = k and right = -k for source frame k, counting from `first`.
std::vector<float> ramp(std::size_t frames, std::size_t first = 0) {
    // A distinct value for every frame lets a test check, after the stream passes through
    // ProcessAudio, that samples arrive in order with channels neither lost nor swapped.
    std::vector<float> out(frames * 2);
    for (std::size_t k = 0; k < frames; ++k) {
        out[2 * k] = static_cast<float>(first + k);
        out[2 * k + 1] = -static_cast<float>(first + k);
    }
    return out;
}

class ProcessAudioTest : public ::testing::Test {
protected:
    // Joins the single pool thread before the members are destroyed, so no queued batch calls into
    // Recorder or FailureLog after they are gone.
    void TearDown() override { pool.join(); }

    // Reads the native member on each call, so a test that replaces native must do so before
    // calling this.
    std::shared_ptr<ProcessAudio> capture(std::int32_t pid = 700) {
        auto made = ProcessAudio::create(pid, native, recorder.sendFrame(), pool.get_executor());
        made->setOnFailure(failures.hook());
        return made;
    }

    bool deliver(const std::vector<float>& interleaved) {
        // One interleaved two-channel buffer whose size is given in bytes, four per float.
        const Buffer buffer{2, interleaved.data(), interleaved.size() * sizeof(float)};
        return native->deliver(std::span(&buffer, 1));
    }

    // A single thread makes the encode queue serial, and the ordering arguments in several tests
    // rely on that.
    asio::thread_pool pool{1};
    platform::UdpDatagramNetwork network;
    std::shared_ptr<FakeProcessAudioNative> native = std::make_shared<FakeProcessAudioNative>();
    Recorder recorder;
    testing::FailureLog failures;
};

TEST_F(ProcessAudioTest, OpeningRunsInOrderAndStopReleasesInReverse) {
    auto audio = capture(700);
    // The process object IDs 7 and 9 reach the tap unchanged, together with the pid.
    audio->start({7, 9});
    EXPECT_EQ(native->calls(), kOpening);
    const auto tap = native->lastTap();
    EXPECT_EQ(tap.name, "Quillon Mac Host 対象アプリ音声");
    EXPECT_EQ(tap.applicationPid, 700);
    EXPECT_EQ(tap.processIDs, (std::vector<ProcessAudio::ObjectID>{7, 9}));
    EXPECT_EQ(native->lastAggregate().name, "Quillon Mac Host 音声");
    EXPECT_EQ(native->lastAggregate().tapUID, "fake-tap");

    native->clearCalls();
    audio->stop();
    EXPECT_EQ(native->calls(), kRelease);
    EXPECT_FALSE(native->hasDelivery());

    native->clearCalls();
    audio->stop();  // nothing is left: nothing is touched again
    // Dropping the last reference after stop releases nothing more.
    audio.reset();
    EXPECT_TRUE(native->calls().empty());
}

TEST_F(ProcessAudioTest, StartNeedsAFreshCapture) {
    auto audio = capture();
    audio->start({1});
    // A capture is single-use: both a second start and a start after stop throw logic_error.
    EXPECT_THROW(audio->start({1}), std::logic_error);
    audio->stop();
    EXPECT_THROW(audio->start({1}), std::logic_error);
}

struct OpeningCase {
    const char* name;
    std::function<void(FakeProcessAudioNative&)> script;
    std::string code;
    std::string detail;
    Calls released;  // what stop() releases afterwards
};

TEST_F(ProcessAudioTest, OpeningFailuresNameTheirStepAndLeaveTheRestToStop) {
    const std::string permission =
        "音声の使用を許可できませんでした。システム設定の「画面収録とシステムオーディオ録音」でこのアプリを確認してください。";
    const std::string format = "対象アプリ音声の形式に対応できません。";
    // Builds a script that edits the fake's reported format in place. The rate cases probe just
    // below 8000 Hz, just above 192000 Hz, and NaN.
    auto withFormat = [](std::function<void(ProcessAudioNative::Format&)> change) {
        return [change](FakeProcessAudioNative& n) { change(*n.format); };
    };
    // Each case fails one opening step, and released lists only what had been created before that
    // step. stopDevice never appears because the device never started. A refused tap creation maps
    // to the permission code, while failed and unreachable both map to a tap failure that carries
    // the native number.
    const std::vector<OpeningCase> cases = {
        {"tap refused",
         [](auto& n) { n.failOn("createProcessTap", Error(Error::Kind::refused, 1)); },
         "AUDIO_PERMISSION_REQUIRED",
         permission,
         {}},
        {"tap failed",
         [](auto& n) { n.failOn("createProcessTap", Error(Error::Kind::failed, -6)); },
         "AUDIO_TAP_FAILED",
         "対象アプリの音声だけを取得できませんでした（-6）。",
         {}},
        {"no server",
         [](auto& n) { n.failOn("createProcessTap", Error(Error::Kind::unreachable, 6)); },
         "AUDIO_TAP_FAILED",
         "対象アプリの音声だけを取得できませんでした（6）。",
         {}},
        {"no uid",
         [](auto& n) { n.uid.reset(); },
         "AUDIO_TAP_FAILED",
         "対象アプリの音声tap識別子を取得できませんでした。",
         {"destroyProcessTap"}},
        {"aggregate",
         [](auto& n) { n.failOn("createAggregate", Error(Error::Kind::failed, 2147483647)); },
         "AUDIO_DEVICE_FAILED",
         "対象アプリ音声の入力装置を作成できませんでした（2147483647）。",
         {"destroyProcessTap"}},
        {"format unread",
         [](auto& n) { n.format.reset(); },
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"16-bit",
         withFormat([](auto& f) {
             f.bitsPerChannel = 16;
             f.isFloat = false;
         }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"mono",
         withFormat([](auto& f) { f.channelsPerFrame = 1; }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"not PCM",
         withFormat([](auto& f) { f.linearPCM = false; }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"rate low",
         withFormat([](auto& f) { f.sampleRate = 7999.9; }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"rate high",
         withFormat([](auto& f) { f.sampleRate = 192000.5; }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"rate NaN",
         withFormat([](auto& f) { f.sampleRate = std::nan(""); }),
         "AUDIO_FORMAT_UNSUPPORTED",
         format,
         {"destroyAggregate", "destroyProcessTap"}},
        {"delivery refused",
         [](auto& n) { n.failOn("createIOProc", Error(Error::Kind::failed, -3)); },
         "AUDIO_DEVICE_FAILED",
         "対象アプリの音声入力を開始できませんでした（-3）。",
         {"destroyAggregate", "destroyProcessTap"}},
        {"delivery without id",
         [](auto& n) { n.ioProcWithoutID = true; },
         "AUDIO_DEVICE_FAILED",
         "対象アプリの音声入力を開始できませんでした（0）。",
         {"destroyAggregate", "destroyProcessTap"}},
        {"start",
         [](auto& n) { n.failOn("startDevice", Error(Error::Kind::failed, 11)); },
         "AUDIO_DEVICE_FAILED",
         "対象アプリの音声を録音できませんでした（11）。",
         {"destroyIOProc", "destroyAggregate", "destroyProcessTap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh native per case keeps one case's scripted failure and call log out of the next,
        // and it must be replaced before capture() reads it.
        native = std::make_shared<FakeProcessAudioNative>();
        c.script(*native);
        auto audio = capture();
        expectHostFailure([&] { audio->start({5}); }, c.code, c.detail);
        // Counts the calls the failed start made, so the slice after it holds only what stop()
        // released.
        const auto opened = native->calls().size();
        audio->stop();
        EXPECT_EQ(callsAfter(native->calls(), opened), c.released);
    }
}

TEST_F(ProcessAudioTest, PlanarFormatsAtOtherRatesAreAccepted) {
    // A 44.1 kHz source is accepted, since frames are resampled rather than required at 48 kHz.
    native->format = ProcessAudioNative::Format{true, 32, 2, true, false, 44100};
    auto audio = capture();
    EXPECT_NO_THROW(audio->start({5}));
}

struct StopCase {
    const char* failing;
    std::string detail;
    Calls firstStop;
    Calls retry;
};

TEST_F(ProcessAudioTest, AFailedReleaseKeepsWhatDependsOnItAndARetryFinishesTheJob) {
    // A failing step stops the release at that point, leaving the steps that depend on it untried.
    // destroyProcessTap comes last, so its failure follows all four calls. The first retry repeats
    // only the failed step, and once that step succeeds the rest follow in order.
    const std::vector<StopCase> cases = {
        {"stopDevice", "音声入力を停止できませんでした", {"stopDevice"}, kRelease},
        {"destroyIOProc",
         "音声入力の登録を解除できませんでした",
         {"stopDevice", "destroyIOProc"},
         {"destroyIOProc", "destroyAggregate", "destroyProcessTap"}},
        {"destroyAggregate",
         "音声入力装置を破棄できませんでした",
         {"stopDevice", "destroyIOProc", "destroyAggregate"},
         {"destroyAggregate", "destroyProcessTap"}},
        {"destroyProcessTap", "音声tapを破棄できませんでした", kRelease, {"destroyProcessTap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        native = std::make_shared<FakeProcessAudioNative>();
        auto audio = capture();
        audio->start({5});
        native->clearCalls();
        native->failOn(c.failing, Error(Error::Kind::failed, 1));
        expectHostFailure([&] { audio->stop(); }, "AUDIO_STOP_FAILED", c.detail);
        EXPECT_EQ(native->calls(), c.firstStop);

        native->clearCalls();
        expectHostFailure([&] { audio->stop(); }, "AUDIO_STOP_FAILED", c.detail);
        EXPECT_EQ(native->calls(), Calls{c.failing}) << "only the failed step is tried again";

        native->succeedOn(c.failing);
        native->clearCalls();
        audio->stop();
        EXPECT_EQ(native->calls(), c.retry);
    }
}

TEST_F(ProcessAudioTest, ReleasingTheLastReferenceStops) {
    auto audio = capture();
    audio->start({5});
    native->clearCalls();
    // The destructor performs the same full release as stop().
    audio.reset();
    EXPECT_EQ(native->calls(), kRelease);
}

TEST_F(ProcessAudioTest, ReleasedWhileABatchHoldsItTheCaptureStopsOnTheEncodeQueueWithoutWaitingForItself) {
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // The send blocks on the gate until released, which holds the encode queue's only thread
    // inside a batch.
    auto audio = ProcessAudio::create(
        700, native,
        [&](std::span<const float>, std::uint32_t) {
            std::unique_lock guard(gate);
            entered = true;
            changed.notify_all();
            changed.wait_for(guard, kBound, [&] { return release; });
        },
        pool.get_executor());
    audio->start({5});
    // 961 source frames yield exactly one full frame, as in the other ramp tests, so one batch
    // reaches the send.
    ASSERT_TRUE(deliver(ramp(961)));
    {
        std::unique_lock guard(gate);
        ASSERT_TRUE(changed.wait_for(guard, kBound, [&] { return entered; }));
    }
    native->clearCalls();
    audio.reset();  // the batch on the encode queue now holds the only reference
    {
        std::lock_guard guard(gate);
        release = true;
        changed.notify_all();
    }
    // The release therefore runs on the pool thread at the end of that batch, and join only
    // returns if it does not wait on the queue it is running on.
    pool.join();
    // The full kRelease sequence shows that stop ran from the encode queue.
    EXPECT_EQ(native->calls(), kRelease);
}

TEST_F(ProcessAudioTest, BufferShapesAreCheckedOnDelivery) {
    const std::string badLength = "音声フレームの長さが不正です。";
    const std::string badChannels = "対象アプリの音声チャネルが不正です。";
    auto audio = capture();
    audio->start({5});
    const std::vector<float> floats(8, 0.25f);
    struct Case {
        const char* name;
        std::vector<Buffer> buffers;
        std::string detail;  // empty: accepted
    };
    // Twelve bytes is three floats, not a whole stereo frame, and fourteen bytes is not a whole
    // number of floats. The other cases have the wrong buffer count, a null data pointer, or
    // two-channel buffers given as a planar pair.
    const std::vector<Case> cases = {
        {"12 bytes", {{2, floats.data(), 12}}, badLength},
        {"14 bytes", {{2, floats.data(), 14}}, badLength},
        {"one mono buffer", {{1, floats.data(), 16}}, badChannels},
        {"three buffers", {{1, floats.data(), 16}, {1, floats.data(), 16}, {1, floats.data(), 16}}, badChannels},
        {"no data", {{2, nullptr, 16}}, badChannels},
        {"planar without data", {{1, floats.data(), 16}, {1, nullptr, 16}}, badChannels},
        {"planar stereo buffers", {{2, floats.data(), 16}, {2, floats.data(), 16}}, badChannels},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Delivery still succeeds. The failure is reported on the delivering thread before deliver
        // returns, so the log is read without waiting.
        ASSERT_TRUE(native->deliver(c.buffers));
        ++expected;
        const auto reported = failures.entries();  // at once, on the delivery thread
        ASSERT_EQ(reported.size(), expected);
        EXPECT_EQ(reported.back(), std::make_pair(std::string("AUDIO_FORMAT_UNSUPPORTED"), c.detail));
    }
    // An empty buffer list is not an error and is not reported.
    ASSERT_TRUE(native->deliver(std::vector<Buffer>{}));
    EXPECT_EQ(failures.entries().size(), expected);
    audio->stop();
    // No rejected buffer produced a frame to send.
    EXPECT_TRUE(recorder.attempted().empty());
}

TEST_F(ProcessAudioTest, InterleavedAndPlanarBuffersBecomeTheSameStream) {
    auto audio = capture();
    audio->start({5});
    // 16 bytes: 4 floats, two frames.
    const auto head = ramp(2);
    // 16 bytes is four floats, that is two stereo frames.
    const Buffer first{2, head.data(), 16};
    ASSERT_TRUE(native->deliver(std::span(&first, 1)));
    // Planar buffers of 4096 and 4092 bytes carry 1023 frames.
    std::vector<float> left(1024), right(1023);
    for (std::size_t k = 0; k < 1024; ++k) left[k] = static_cast<float>(2 + k);
    for (std::size_t k = 0; k < 1023; ++k) right[k] = -static_cast<float>(2 + k);
    // The shorter channel sets the frame count, so left's last value (1025) is dropped, and the
    // tail ramp resumes at 1025 with no gap.
    const std::vector<Buffer> planar = {{1, left.data(), 4096}, {1, right.data(), 4092}};
    ASSERT_TRUE(native->deliver(planar));
    const auto tail = ramp(1000, 2 + 1023);
    ASSERT_TRUE(deliver(tail));

    // 2 + 1023 + 1000 = 2025 source frames make two full 960-sample frames, and the 105 frames
    // left over stay buffered.
    ASSERT_TRUE(recorder.waitForAttempts(2));
    const auto sent = recorder.sent();
    ASSERT_EQ(sent.size(), 2u);
    // At 48 kHz the output is the input, so two frames are source frames 0...1919 in order.
    std::vector<float> joined = sent[0].samples;
    joined.insert(joined.end(), sent[1].samples.begin(), sent[1].samples.end());
    EXPECT_EQ(joined, ramp(1920));
    EXPECT_TRUE(failures.entries().empty());
}

TEST_F(ProcessAudioTest, TimestampsAdvanceOneFramePerFrameProducedSentOrNot) {
    recorder.failAt = {1};  // the second frame of the first batch
    auto audio = capture();
    audio->start({5});
    // 4 frames in one batch, then 1 more in the next.
    ASSERT_TRUE(deliver(ramp(960 * 4 + 1)));
    // Waiting for the report ensures the first batch's send failure has been handled before the
    // next batch is queued.
    ASSERT_TRUE(failures.waitFor(1, kBound));
    ASSERT_TRUE(deliver(ramp(960, 960 * 4 + 1)));
    ASSERT_TRUE(recorder.waitForAttempts(3));

    const auto attempted = recorder.attempted();
    ASSERT_EQ(attempted.size(), 3u) << "the frames after a failed send in its batch are dropped";
    const std::uint32_t first = attempted[0];
    // The start timestamp is nonzero, so the later timestamps are checked as offsets from it.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(attempted[1], first + 960);
    // Frames 1 to 3 of the first batch still advanced the clock by 960 each, so the next batch's
    // frame lands at first + 3840.
    EXPECT_EQ(attempted[2], first + 960 * 4) << "the failed and the two dropped frames kept their time";
    EXPECT_EQ(failures.entries(),
              (std::vector<std::pair<std::string, std::string>>{{"RTP_SEND_FAILED", "映像RTPを送れませんでした。"}}));
}

TEST_F(ProcessAudioTest, AFailureOfAnotherKindIsReportedAsAudioSendFailed) {
    // Attempt 0 throws a plain runtime_error rather than a HostFailure.
    recorder.failAt = {0};
    recorder.plain = true;
    auto audio = capture();
    audio->start({5});
    ASSERT_TRUE(deliver(ramp(961)));
    ASSERT_TRUE(failures.waitFor(1, kBound));
    // A send failure that is not a HostFailure becomes AUDIO_SEND_FAILED with a fixed detail,
    // without the original message.
    EXPECT_EQ(failures.entries()[0],
              std::make_pair(std::string("AUDIO_SEND_FAILED"), std::string("音声RTPを送れませんでした。")));
}

TEST_F(ProcessAudioTest, AudioArrivingAfterStopIsDroppedWithoutReport) {
    auto audio = capture();
    audio->start({5});
    // 500 frames are less than one output frame, so nothing could be sent before stop.
    ASSERT_TRUE(deliver(ramp(500)));
    audio->stop();
    const auto late = ramp(3000);
    const Buffer buffer{2, late.data(), late.size() * sizeof(float)};
    native->deliverLate(std::span(&buffer, 1));
    audio->stop();  // its hop onto the encode queue comes after the late batch
    // Neither the early partial audio nor the late batch reached the send, and neither produced a
    // report.
    EXPECT_TRUE(recorder.attempted().empty());
    EXPECT_TRUE(failures.entries().empty());
}

TEST_F(ProcessAudioTest, ALostDeviceIsReportedWithTheServersNumber) {
    auto audio = capture();
    audio->start({5});
    // The interruption carries native number 11, which appears in the detail, and the report is
    // already logged when interrupt returns.
    ASSERT_TRUE(native->interrupt(11));
    EXPECT_EQ(failures.entries(), (std::vector<std::pair<std::string, std::string>>{
                                      {"AUDIO_DEVICE_FAILED", "対象アプリの音声を録音できませんでした（11）。"}}));
}

TEST_F(ProcessAudioTest, ListingFailuresAreProcessListFailures) {
    // All three entry points share the listing. Unreachable and refused share a message without a
    // number, while failed carries its number.
    native->failOn("audioProcesses", Error(Error::Kind::unreachable, 6));
    expectHostFailure([&] { ProcessAudio::audioProcesses(*native); }, "AUDIO_PROCESS_LIST_FAILED",
                      "音声プロセス一覧を取得できませんでした。");
    native->failOn("audioProcesses", Error(Error::Kind::refused, 1));
    expectHostFailure([&] { ProcessAudio::audioProcessIDs(*native, 1); }, "AUDIO_PROCESS_LIST_FAILED",
                      "音声プロセス一覧を取得できませんでした。");
    native->failOn("audioProcesses", Error(Error::Kind::failed, -4));
    expectHostFailure([&] { ProcessAudio::anyAudioProcess(*native); }, "AUDIO_PROCESS_LIST_FAILED",
                      "音声プロセス一覧を読み取れませんでした（-4）。");
}

TEST_F(ProcessAudioTest, AnApplicationsProcessesAreItselfAndItsDescendants) {
    // The result follows the order of this list, and the unnamed entry 400 still counts.
    native->processes = {{300, 300, "other"},  {102, 102, "helper"},     {100, 100, "app"},
                         {101, 101, "helper"}, {400, 400, std::nullopt}, {500, 500, "loop"}};
    // parents maps child to parent: 101 and 600 are children of 100, 102 is a grandchild, and 400
    // is a child of 300. 500 is its own parent, and the lookup must still terminate despite that
    // cycle.
    native->parents = {{101, 100}, {102, 101}, {100, 1}, {300, 1}, {400, 300}, {500, 500}, {600, 100}};
    // 600 descends from 100 but has no audio process, so it is absent from the result.
    EXPECT_EQ(ProcessAudio::audioProcessIDs(*native, 100), (std::vector<ProcessAudio::ObjectID>{102, 100, 101}));
    EXPECT_EQ(ProcessAudio::audioProcessIDs(*native, 101), (std::vector<ProcessAudio::ObjectID>{102, 101}));
    EXPECT_EQ(ProcessAudio::audioProcessIDs(*native, 300), (std::vector<ProcessAudio::ObjectID>{300, 400}));
    EXPECT_TRUE(ProcessAudio::audioProcessIDs(*native, 600).empty()) << "a silent application has no processes";
    EXPECT_EQ(ProcessAudio::audioProcessIDs(*native, 1), (std::vector<ProcessAudio::ObjectID>{}))
        << "init does not own every process";

    native->processes.clear();
    // With no listed processes, no application has any.
    EXPECT_TRUE(ProcessAudio::audioProcessIDs(*native, 100).empty());
}

TEST_F(ProcessAudioTest, AnyAudioProcessSkipsTheHost) {
    // An empty list gives no result.
    EXPECT_FALSE(ProcessAudio::anyAudioProcess(*native));
    native->processes = {{4242, 4242, "host"}};
    EXPECT_FALSE(ProcessAudio::anyAudioProcess(*native));
    native->processes = {{4242, 4242, "host"}, {77, 77, "player"}, {78, 78, "player"}};
    // The host's own entry is skipped and the first other entry wins, returned as its pid and
    // object ID.
    EXPECT_EQ(ProcessAudio::anyAudioProcess(*native), std::make_pair(std::int32_t{77}, ProcessAudio::ObjectID{77}));
}

TEST_F(ProcessAudioTest, TheProbeOpensEverythingAndAlwaysReleases) {
    // Uses pid 700 and the single process object 9. The probe opens the whole chain and releases
    // it again before returning.
    ProcessAudio::probePermission(native, pool.get_executor(), 700, 9);
    Calls expected = kOpening;
    expected.insert(expected.end(), kRelease.begin(), kRelease.end());
    EXPECT_EQ(native->calls(), expected);
    EXPECT_EQ(native->lastTap().processIDs, std::vector<ProcessAudio::ObjectID>{9});

    native = std::make_shared<FakeProcessAudioNative>();
    native->failOn("createProcessTap", Error(Error::Kind::refused, 1));
    try {
        // A refused tap surfaces as the same permission failure as in start().
        ProcessAudio::probePermission(native, pool.get_executor(), 700, 9);
        ADD_FAILURE() << "the probe passed";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "AUDIO_PERMISSION_REQUIRED");
    }

    native = std::make_shared<FakeProcessAudioNative>();
    // A mono format fails the opening after the aggregate exists, and the tap then refuses to be
    // destroyed.
    native->format->channelsPerFrame = 1;
    native->failOn("destroyProcessTap", Error(Error::Kind::failed, 1));
    try {
        ProcessAudio::probePermission(native, pool.get_executor(), 700, 9);
        ADD_FAILURE() << "the probe passed";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "AUDIO_FORMAT_UNSUPPORTED") << "the opening failure wins over the release's";
    }
    // The tap that would not go is tried once more when the probe lets go of its capture.
    EXPECT_EQ(native->calls(), (Calls{"createProcessTap", "tapUID", "createAggregate", "tapFormat", "destroyAggregate",
                                      "destroyProcessTap", "destroyProcessTap"}));
}

TEST_F(ProcessAudioTest, BadPortsFailBeforeAnythingOpens) {
    // Port 0 is refused before the native layer is touched.
    expectHostFailure([&] { ProcessAudio::create(1, 0, network, native, pool.get_executor()); }, "INVALID_PORT",
                      "映像の受け口が不正です。");
    EXPECT_TRUE(native->calls().empty());
}

// The product's sending operation end to end: Opus RTP that decodes back to the tone.
TEST_F(ProcessAudioTest, ATappedToneArrivesAsOpusRTPThatDecodesToIt) {
    testing::RtpReceiver receiver;
    native->format->sampleRate = 44100;
    // Uses the overload that builds its own send path to the receiver's port over the real UDP
    // network.
    auto audio = ProcessAudio::create(700, receiver.port(), network, native, pool.get_executor());
    audio->setOnFailure(failures.hook());
    audio->start({5});
    // One second of 440 Hz in 10 ms buffers, as a sound server delivers it.
    for (std::size_t at = 0; at < 44100; at += 441) ASSERT_TRUE(deliver(testing::stereoTone(440, 44100, 441, at)));

    std::vector<testing::RtpPacket> packets;
    // 45 packets is fewer than one second should yield, so the test does not depend on the last
    // frames being flushed.
    while (packets.size() < 45) {
        auto packet = receiver.receive(kBound);
        ASSERT_TRUE(packet) << "after " << packets.size() << " packets";
        packets.push_back(std::move(*packet));
    }
    testing::OpusPacketDecoder decoder;
    std::vector<float> decoded;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        // Expects payload type 111, no marker, and one SSRC for the whole stream.
        EXPECT_EQ(p.payloadType, 111);
        EXPECT_FALSE(p.marker);
        EXPECT_EQ(p.ssrc, packets[0].ssrc);
        if (i > 0) {
            // Each packet advances the RTP timestamp by one 960-sample frame and the sequence by
            // one, compared as uint16 so wraparound passes.
            EXPECT_EQ(p.timestamp, packets[i - 1].timestamp + 960);
            EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(packets[i - 1].sequence + 1));
        }
        const auto pcm = decoder.decode(p.payload);
        // 1920 floats is one frame of interleaved stereo.
        ASSERT_EQ(pcm.size(), 1920u);
        if (i >= 10) decoded.insert(decoded.end(), pcm.begin(), pcm.end());  // past the codec's start-up
    }
    EXPECT_GT(testing::tonePower(decoded, 48000, 440), 0.04);  // 0.5² / 4 = 0.0625 for the pure tone
    // Power at 880 Hz, twice the tone's frequency, stays near zero, which shows the tone was not
    // distorted on the way.
    EXPECT_LT(testing::tonePower(decoded, 48000, 880), 0.001);
    EXPECT_TRUE(failures.entries().empty());
}

}  // namespace
}  // namespace quillon
