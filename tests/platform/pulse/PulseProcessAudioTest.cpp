// Against a real PulseAudio daemon of the test's own, with tone players as the applications.
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/pulse/PulseProcessAudioNative.h"

#include <array>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>
#include <pulse/error.h>

#include "host/core/HostFailure.h"
#include "host/media/ProcessAudio.h"
#include "support/media/ExpectHostFailure.h"
#include "support/media/FailureLog.h"
#include "support/media/OpusPacketDecoder.h"
#include "support/media/RtpReceiver.h"
#include "support/media/ToneAnalysis.h"
#include "support/pulse/PulseServerFixture.h"
#include "support/pulse/TonePlayer.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using testing::expectHostFailure;
using testing::FailureLog;
using testing::PulseServerFixture;
using testing::TonePlayer;
using ObjectIDs = std::vector<ProcessAudioNative::ObjectID>;

constexpr auto kBound = 10s;
// 9600 samples per channel times two channels; a decoded packet holds 1920 floats, so the window
// spans ten packets.
constexpr std::size_t kWindowFloats = 2 * 9600;  // 200 ms at 48 kHz
constexpr double kPresent = 0.01;                // a 0.5 tone gives 0.0625
// Limit for a tone that must not be heard, one twentieth of kPresent.
constexpr double kAbsent = 0.0005;

// The helper's side of the audio port: every packet, checked and decoded in order.
class Listener {
public:
    std::uint16_t port() const { return receiver_.port(); }

    // Reads packets until the latest 200 ms of sound satisfy `heard`; false after the bound.
    bool hearUntil(const std::function<bool(std::span<const float>)>& heard) {
        // Each receive waits at most 500 ms, so the deadline is checked about twice a second even
        // when no packets come; heard is asked only once 200 ms of sound have been collected.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto packet = receiver_.receive(500ms);
            if (!packet) continue;
            take(std::move(*packet));
            if (pcm_.size() >= kWindowFloats && heard(window())) return true;
        }
        return false;
    }

    bool hears(double frequency) {
        return hearUntil([frequency](auto w) { return testing::tonePower(w, 48000, frequency) > kPresent; });
    }

    std::span<const float> window() const {
        // Keeps the latest kWindowFloats floats, or all of them when fewer exist: with 25000
        // floats the span starts at 5800.
        return std::span(pcm_).subspan(pcm_.size() - std::min(pcm_.size(), kWindowFloats));
    }

    const std::vector<testing::RtpPacket>& packets() const { return packets_; }
    std::vector<std::string> faults() const { return faults_; }

private:
    // Checks each packet against the one before: timestamp up by 960 (20 ms at 48 kHz), sequence
    // up by one modulo 2^16 so 65535 is followed by 0, the same SSRC, payload type 111 and no
    // marker. Faults are recorded, not asserted, so a test reports them after hearing.
    void take(testing::RtpPacket packet) {
        if (!packets_.empty()) {
            const auto& last = packets_.back();
            if (packet.timestamp != last.timestamp + 960) faults_.push_back("timestamp step");
            if (packet.sequence != static_cast<std::uint16_t>(last.sequence + 1)) faults_.push_back("sequence step");
            if (packet.ssrc != last.ssrc) faults_.push_back("ssrc changed");
        }
        if (packet.payloadType != 111 || packet.marker) faults_.push_back("header");
        const auto decoded = decoder_.decode(packet.payload);
        // 1920 floats is 960 samples on each of two channels, matching the timestamp step.
        if (decoded.size() != 1920) faults_.push_back("frame length");
        pcm_.insert(pcm_.end(), decoded.begin(), decoded.end());
        packets_.push_back(std::move(packet));
    }

    testing::RtpReceiver receiver_;
    testing::OpusPacketDecoder decoder_;
    std::vector<testing::RtpPacket> packets_;
    std::vector<float> pcm_;
    std::vector<std::string> faults_;
};

// The lines `pactl <arguments>` prints for the test's server.
std::vector<std::string> pactl(const std::string& server, const std::string& arguments) {
    // Standard error is discarded, so a failing command shows as fewer lines; each line keeps its
    // trailing newline.
    const std::string command = "HOME=/nonexistent pactl --server=" + server + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    // If the command can't be started the list is empty, which callers read as no objects.
    if (pipe == nullptr) return lines;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) lines.emplace_back(line.data());
    ::pclose(pipe);
    return lines;
}

std::size_t serverObjects(const std::string& server, const std::string& what) {
    // list short prints one line per object, so the line count is the object count.
    return pactl(server, "list short " + what).size();
}

class PulseProcessAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        // The 3 s bound limits how long the native side waits for the server; tests that freeze
        // the server replace it with 300 ms.
        native = makeNative(server.server(), 3s);
    }

    // Waits for the work posted to the pool, which ProcessAudio receives as its executor, to
    // finish.
    void TearDown() override { pool.join(); }

    std::shared_ptr<PulseProcessAudioNative> makeNative(std::string address, std::chrono::milliseconds bound) {
        return std::make_shared<PulseProcessAudioNative>(loop,
                                                         PulseProcessAudioNative::Options{std::move(address), bound});
    }

    std::shared_ptr<ProcessAudio> capture(pid_t pid, Listener& listener) {
        // Packets go over the UDP network to the listener's port; failures reported later land in
        // the fixture's FailureLog.
        auto audio = ProcessAudio::create(pid, listener.port(), network, native, pool.get_executor());
        audio->setOnFailure(failures.hook());
        return audio;
    }

    // A capture of every process of the application that plays now.
    std::shared_ptr<ProcessAudio> capturePlaying(const TonePlayer& app, Listener& listener) {
        auto audio = capture(app.pid(), listener);
        // Starts with the ids audioProcessIDs gives for the application: its own and those of its
        // playing helpers.
        audio->start(ProcessAudio::audioProcessIDs(*native, app.pid()));
        return audio;
    }

    PulseServerFixture server;
    platform::UdpDatagramNetwork network;
    std::shared_ptr<PulseMainLoop> loop = std::make_shared<PulseMainLoop>();
    std::shared_ptr<PulseProcessAudioNative> native;
    // One thread, so work posted to the executor runs one item at a time.
    asio::thread_pool pool{1};
    FailureLog failures;
};

TEST_F(PulseProcessAudioTest, ProcessesWithSoundAreListedWithTheirApplications) {
    TonePlayer app(server.server());
    app.play(440);
    // Starts a helper of the application playing 660 Hz and returns the helper's pid.
    const pid_t helper = app.child(660);
    TonePlayer other(server.server());
    other.play(880);

    const auto processes = ProcessAudio::audioProcesses(*native);
    ASSERT_EQ(processes.size(), 3u);
    for (const auto& process : processes) {
        // Each process's object id is its pid.
        EXPECT_EQ(process.id, static_cast<ProcessAudioNative::ObjectID>(process.pid));
        EXPECT_EQ(process.binary, "quillon_tone_player");
    }
    auto ids = ProcessAudio::audioProcessIDs(*native, app.pid());
    // Sorted so the comparison does not depend on the order the call returns.
    std::sort(ids.begin(), ids.end());
    ObjectIDs expected = {static_cast<ProcessAudioNative::ObjectID>(app.pid()),
                          static_cast<ProcessAudioNative::ObjectID>(helper)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << "the application and its helper, not the other application";
    // From the helper, only the helper: the application that started it is not included.
    EXPECT_EQ(ProcessAudio::audioProcessIDs(*native, helper),
              ObjectIDs{static_cast<ProcessAudioNative::ObjectID>(helper)});
    EXPECT_TRUE(ProcessAudio::anyAudioProcess(*native));
}

TEST_F(PulseProcessAudioTest, TheApplicationsToneArrivesAsOpusAndTheOtherApplicationsDoesNot) {
    TonePlayer app(server.server());
    app.play(440);
    TonePlayer other(server.server());
    other.play(880);
    const auto ids = ProcessAudio::audioProcessIDs(*native, app.pid());
    ASSERT_EQ(ids, ObjectIDs{static_cast<ProcessAudioNative::ObjectID>(app.pid())});

    Listener listener;
    auto audio = capture(app.pid(), listener);
    audio->start(ids);
    ASSERT_TRUE(listener.hears(440)) << server.log();
    const auto heardAt = listener.packets().size();
    // Another second of sound, all of it checked.
    ASSERT_TRUE(listener.hearUntil([&](auto) { return listener.packets().size() >= heardAt + 50; }));
    const auto window = listener.window();
    EXPECT_GT(testing::tonePower(window, 48000, 440), kPresent);
    EXPECT_LT(testing::tonePower(window, 48000, 880), kAbsent);
    // The streamed front() is evaluated only when the expectation fails, that is when faults is
    // not empty.
    EXPECT_TRUE(listener.faults().empty()) << listener.faults().front();
    EXPECT_NE(listener.packets().front().timestamp, 0u);

    audio->stop();
    EXPECT_TRUE(failures.entries().empty());
}

TEST_F(PulseProcessAudioTest, StreamsThatStartDuringTheCaptureAreTakenIn) {
    TonePlayer app(server.server());
    Listener listener;
    auto audio = capture(app.pid(), listener);
    // Nothing plays yet: the capture waits on the default sink.
    audio->start({static_cast<ProcessAudioNative::ObjectID>(app.pid())});

    app.play(440);
    ASSERT_TRUE(listener.hears(440));
    app.child(660);  // a helper process that starts to play later
    ASSERT_TRUE(listener.hearUntil([](auto w) {
        return testing::tonePower(w, 48000, 660) > kPresent && testing::tonePower(w, 48000, 440) > kPresent;
    }));
    // One source output per playing stream of the captured processes: one for the application, one
    // for the helper.
    EXPECT_EQ(serverObjects(server.server(), "source-outputs"), 2u);
    audio->stop();
    EXPECT_TRUE(failures.entries().empty());
    EXPECT_TRUE(listener.faults().empty()) << listener.faults().front();
}

TEST_F(PulseProcessAudioTest, AStreamMovedToAnotherSinkIsFollowedThere) {
    TonePlayer app(server.server());
    app.play(440);
    Listener listener;
    auto audio = capturePlaying(app, listener);
    ASSERT_TRUE(listener.hears(440));

    // load-module prints one line, the new module's index, when it succeeds.
    ASSERT_EQ(pactl(server.server(), "load-module module-null-sink sink_name=qother").size(), 1u);
    const auto inputs = pactl(server.server(), "list short sink-inputs");
    ASSERT_EQ(inputs.size(), 1u);
    // The first tab-separated field of a short listing is the object's index.
    const auto input = inputs[0].substr(0, inputs[0].find('\t'));
    std::string monitor;  // the index of the new sink's monitor
    for (const auto& source : pactl(server.server(), "list short sources")) {
        if (source.find("qother.monitor") != std::string::npos) monitor = source.substr(0, source.find('\t'));
    }
    ASSERT_FALSE(monitor.empty());
    pactl(server.server(), "move-sink-input " + input + " qother");
    ASSERT_TRUE(listener.hearUntil([&](auto) {
        const auto outputs = pactl(server.server(), "list short source-outputs");
        // Done once the only source output reads from the new sink's monitor, matched as a whole
        // tab-delimited field so one index can't match inside another.
        return outputs.size() == 1 && outputs[0].find("\t" + monitor + "\t") != std::string::npos;
    })) << "the capture did not move along: "
        << pactl(server.server(), "list short source-outputs").size();
    // The sound keeps coming, from the new sink.
    const auto moved = listener.packets().size();
    ASSERT_TRUE(listener.hearUntil([&](auto w) {
        // 25 packets after the move is half a second of the tone from the new sink.
        return listener.packets().size() > moved + 25 && testing::tonePower(w, 48000, 440) > kPresent;
    }));
    audio->stop();
    EXPECT_TRUE(failures.entries().empty());
}

TEST_F(PulseProcessAudioTest, StopReleasesEverythingOnTheServer) {
    TonePlayer app(server.server());
    app.play(440);
    app.play(550);
    // Runs the listing first so its connection is already counted in clientsBefore.
    ProcessAudio::audioProcesses(*native);  // the listing keeps a connection of its own
    const auto clientsBefore = serverObjects(server.server(), "clients");
    Listener listener;
    auto audio = capturePlaying(app, listener);
    ASSERT_TRUE(listener.hears(550));
    EXPECT_EQ(serverObjects(server.server(), "source-outputs"), 2u);
    // The capture adds exactly one client, which holds both source outputs.
    EXPECT_EQ(serverObjects(server.server(), "clients"), clientsBefore + 1);

    audio->stop();
    // These counts are read right after stop returns, so stop must have released the outputs and
    // the client by then.
    EXPECT_EQ(serverObjects(server.server(), "source-outputs"), 0u);
    EXPECT_EQ(serverObjects(server.server(), "clients"), clientsBefore);
}

TEST_F(PulseProcessAudioTest, AStopThatTheServerDoesNotAnswerFailsAndCanBeRetried) {
    // 300 ms makes a stop against a frozen server fail quickly.
    native = makeNative(server.server(), 300ms);
    TonePlayer app(server.server());
    app.play(440);
    Listener listener;
    auto audio = capturePlaying(app, listener);
    ASSERT_TRUE(listener.hears(440));

    server.freeze();
    expectHostFailure([&] { audio->stop(); }, "AUDIO_STOP_FAILED", "音声入力を停止できませんでした");
    server.thaw();
    // After thaw the same ProcessAudio retries stop, and this time the server's outputs are
    // released.
    audio->stop();
    EXPECT_EQ(serverObjects(server.server(), "source-outputs"), 0u);
}

TEST_F(PulseProcessAudioTest, TheServerGoingAwayEndsTheCaptureWithAFailure) {
    TonePlayer app(server.server());
    app.play(440);
    Listener listener;
    auto audio = capturePlaying(app, listener);
    ASSERT_TRUE(listener.hears(440));

    server.stop(true);
    // The failure arrives asynchronously, so the test waits up to kBound for the first entry.
    ASSERT_TRUE(failures.waitFor(1, kBound));
    const auto reported = failures.entries().front();
    EXPECT_EQ(reported.first, "AUDIO_DEVICE_FAILED");
    EXPECT_TRUE(reported.second.starts_with("対象アプリの音声を録音できませんでした（")) << reported.second;
    EXPECT_NO_THROW(audio->stop()) << "nothing is left to release on a server that is gone";

    // Whether or not the listing's own connection has heard of the server's end yet, a server
    // that is gone has no process with sound.
    EXPECT_TRUE(ProcessAudio::audioProcesses(*native).empty());
    // The probe opens a capture on the server, so with the server gone it fails with
    // AUDIO_TAP_FAILED.
    expectHostFailure([&] { ProcessAudio::probePermission(native, pool.get_executor(), app.pid(), 1); },
                      "AUDIO_TAP_FAILED");
}

// A desktop without a sound server: nothing plays, and a capture fails plainly.
TEST_F(PulseProcessAudioTest, WithoutAServerNothingHasSoundAndACaptureFailsPlainly) {
    // The address names a socket path that does not exist, so no connection can be made.
    native = makeNative("unix:/nonexistent/quillon/native", 3s);
    // Listings against a server that can't be reached are empty rather than failures, unlike the
    // frozen server in the next test.
    EXPECT_TRUE(ProcessAudio::audioProcesses(*native).empty());
    EXPECT_TRUE(ProcessAudio::audioProcessIDs(*native, 4242).empty());
    Listener listener;
    auto audio = capture(4242, listener);
    expectHostFailure([&] { audio->start({4242}); }, "AUDIO_TAP_FAILED");
    // stop after a failed start has nothing to release and must not throw.
    EXPECT_NO_THROW(audio->stop());
}

// A server that is there but does not answer the listing fails it.
TEST_F(PulseProcessAudioTest, AServerThatDoesNotAnswerTheListingFailsIt) {
    native = makeNative(server.server(), 300ms);
    // Connects first, so the failure below comes from an unanswered request, not from connecting.
    ProcessAudio::audioProcesses(*native);  // connected
    server.freeze();
    expectHostFailure([&] { ProcessAudio::audioProcesses(*native); }, "AUDIO_PROCESS_LIST_FAILED",
                      "音声プロセス一覧を読み取れませんでした（" + std::to_string(PA_ERR_TIMEOUT) + "）。");
    server.thaw();
}

TEST_F(PulseProcessAudioTest, TheProbeOpensAndClosesACapture) {
    TonePlayer app(server.server());
    app.play(440);
    const auto clientsBefore = serverObjects(server.server(), "clients");
    // The last argument is the application's pid as an object id, which the first test shows are
    // equal.
    ProcessAudio::probePermission(native, pool.get_executor(), app.pid(), static_cast<std::uint32_t>(app.pid()));
    // Both counts back at their earlier values show the probe closed its capture and its
    // connection before returning.
    EXPECT_EQ(serverObjects(server.server(), "source-outputs"), 0u);
    EXPECT_EQ(serverObjects(server.server(), "clients"), clientsBefore);
}

}  // namespace
}  // namespace quillon::platform
