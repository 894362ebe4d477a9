// Application audio against a real PulseAudio daemon (started here, in a fresh runtime
// directory) with quillon_tone_player as the application:
//
//   BM_CapturePerFrame      CPU of this whole process (the sound-server thread, the encode
//                           queue, the receiving socket) per 20 ms frame that arrives as RTP
//   BM_ParecPerFrame        baseline: CPU of `parec --monitor-stream` recording the same sink
//                           input with the same 10 ms fragments, per 20 ms of its life
//   BM_ResampleOpusSend     baseline: the resampler, Opus and the sender alone on 44.1 kHz input
//   BM_ToneToFirstPacket    delay from the tone's start in the sink to the first RTP packet
//                           that carries it (manual time: one trial per iteration)
//   BM_ToneToFirstParec     baseline: the same delay to the first bytes of the tone from a
//                           parec with the same 10 ms fragments
//
// The null sink renders its first two seconds at once when it starts; every measurement waits
// that out first.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/media/OpusCodec.h"
#include "host/media/ProcessAudio.h"
#include "host/media/RTPSender.h"
#include "host/media/StereoResampler.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/pulse/PulseProcessAudioNative.h"
#include "support/media/OpusPacketDecoder.h"
#include "support/media/RtpReceiver.h"
#include "support/media/ToneAnalysis.h"
#include "support/pulse/PulseServerFixture.h"
#include "support/pulse/TonePlayer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using quillon::ProcessAudio;
using quillon::platform::PulseMainLoop;
using quillon::platform::PulseProcessAudioNative;
using quillon::testing::PulseServerFixture;
using quillon::testing::RtpReceiver;
using quillon::testing::TonePlayer;

constexpr auto kWarmUp = 3s;
constexpr double kOnset = 0.05;  // RMS of a 0.5 sine is 0.35; decoded silence is near 0

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::chrono::nanoseconds monotonicNow() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// One daemon for the whole run.
PulseServerFixture& server() {
    static PulseServerFixture fixture;
    static bool started = false;
    if (!started) {
        fixture.start();
        started = true;
    }
    return fixture;
}

std::string firstSinkInput() {
    const std::string command = "HOME=/nonexistent pactl --server=" + server().server() + " list short sink-inputs";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) ::pclose(pipe);
    if (!read) return "";
    return std::string(line).substr(0, std::string(line).find('\t'));
}

// The application's sound captured by the product's pipeline into a local port.
struct Capture {
    quillon::platform::UdpDatagramNetwork network;

    explicit Capture(pid_t pid)
        : native(
              std::make_shared<PulseProcessAudioNative>(loop, PulseProcessAudioNative::Options{server().server(), 3s})),
          audio(ProcessAudio::create(pid, receiver.port(), network, native, pool.get_executor())) {
        audio->start(ProcessAudio::audioProcessIDs(*native, pid));
    }
    ~Capture() {
        audio->stop();
        audio.reset();
        pool.join();
    }

    void drainFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) receiver.receive(50ms);
    }

    RtpReceiver receiver;
    asio::thread_pool pool{1};
    std::shared_ptr<PulseMainLoop> loop = std::make_shared<PulseMainLoop>();
    std::shared_ptr<PulseProcessAudioNative> native;
    std::shared_ptr<ProcessAudio> audio;
};

// `parec` recording one sink input of the test's server, raw float stereo at 44.1 kHz, into a
// pipe read here.
class Parec {
public:
    Parec(const std::string& sinkInput, int latencyMs) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {"parec",
                                         "--server=" + server().server(),
                                         "--monitor-stream=" + sinkInput,
                                         "--raw",
                                         "--format=float32le",
                                         "--rate=44100",
                                         "--channels=2",
                                         "--latency-msec=" + std::to_string(latencyMs)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string home = "HOME=/nonexistent";
        std::vector<char*> envp = {home.data(), nullptr};
        if (::posix_spawn(&pid_, "/usr/bin/parec", &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start parec");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Parec() {
        ::kill(pid_, SIGTERM);
        ::close(fd_);
        ::waitpid(pid_, nullptr, 0);
    }

    // The next bytes, at most `bound` away; empty when none came.
    std::vector<float> read(std::chrono::milliseconds bound) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(bound.count())) <= 0) return {};
        std::vector<float> samples(4096);
        const auto n = ::read(fd_, samples.data(), samples.size() * sizeof(float));
        samples.resize(n > 0 ? static_cast<std::size_t>(n) / sizeof(float) : 0);
        return samples;
    }

    void drainFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) read(50ms);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

bool hasTone(const std::vector<float>& samples) {
    for (float s : samples) {
        if (std::fabs(s) > kOnset) return true;
    }
    return false;
}

// A parec of its own on a thread of its own, noting when the tone first shows in what it reads
// after being armed.
class ParecOnset {
public:
    ParecOnset(const std::string& sinkInput, int latencyMs)
        : parec_(sinkInput, latencyMs), thread_([this] { run(); }) {}
    ~ParecOnset() {
        running_ = false;
        thread_.join();
    }

    void arm() {
        std::lock_guard guard(lock_);
        onset_.reset();
        armed_ = true;
    }

    std::optional<std::chrono::nanoseconds> onset(std::chrono::milliseconds bound) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, bound, [&] { return onset_.has_value(); });
        return onset_;
    }

private:
    void run() {
        while (running_) {
            const auto samples = parec_.read(50ms);
            const auto at = monotonicNow();
            std::lock_guard guard(lock_);
            if (armed_ && hasTone(samples)) {
                onset_ = at;
                armed_ = false;
                changed_.notify_all();
            }
        }
    }

    Parec parec_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false;
    std::optional<std::chrono::nanoseconds> onset_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

void BM_CapturePerFrame(benchmark::State& state) {
    TonePlayer player(server().server());
    player.play(440);
    Capture capture(player.pid());
    capture.drainFor(kWarmUp);
    std::int64_t frames = 0;
    const double started = processCpuSeconds();
    for (auto _ : state) {
        if (capture.receiver.receive(1s)) ++frames;
    }
    const double cpu = processCpuSeconds() - started;
    state.counters["cpu_us_per_20ms"] = cpu * 1e6 / static_cast<double>(std::max<std::int64_t>(1, frames));
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_ParecPerFrame(benchmark::State& state) {
    TonePlayer player(server().server());
    player.play(440);
    const auto input = firstSinkInput();
    const double before = childrenCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    {
        Parec parec(input, 10);
        for (auto _ : state) {
            const auto end = std::chrono::steady_clock::now() + kWarmUp + 10s;
            while (std::chrono::steady_clock::now() < end) parec.read(1s);
        }
    }
    // Its whole life, start-up included, per 20 ms of it.
    const double cpu = childrenCpuSeconds() - before;
    const double frames = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 0.02;
    state.counters["cpu_us_per_20ms"] = cpu * 1e6 / frames;
}

void BM_ResampleOpusSend(benchmark::State& state) {
    RtpReceiver sink;  // never read: the kernel drops what does not fit, at the sender's usual cost
    quillon::platform::UdpDatagramNetwork network;
    quillon::RTPSender sender(network, sink.port(), 111, 1);
    quillon::OpusCodec codec;
    quillon::StereoResampler resampler(44100);
    std::size_t at = 0;
    std::int64_t frames = 0;
    std::uint32_t timestamp = 0;
    const double started = processCpuSeconds();
    for (auto _ : state) {
        // Two 10 ms buffers are one 20 ms frame (give or take the rate conversion).
        for (int i = 0; i < 2; ++i) {
            const auto buffer = quillon::testing::stereoTone(440, 44100, 441, at);
            at += 441;
            for (const auto& frame : resampler.append(buffer)) {
                sender.sendPacket(codec.encode(frame), timestamp, false);
                timestamp += 960;
                ++frames;
            }
        }
    }
    state.counters["cpu_us_per_20ms"] =
        (processCpuSeconds() - started) * 1e6 / static_cast<double>(std::max<std::int64_t>(1, frames));
}

// One trial per iteration: the tone starts, and the time from its first sight on the sink
// input's monitor (a reference parec with 1 ms fragments, so within a few milliseconds of the
// sink mixing it) to its first sight in `subject` is the iteration's time. The player's own
// estimate of when the sink mixes the tone is kept as a counter, for comparison.
template <class Subject>
void measureOnsets(benchmark::State& state, TonePlayer& player, Subject& subject) {
    ParecOnset reference(firstSinkInput(), 1);
    subject.drainFor(kWarmUp);
    double estimateError = 0;
    for (auto _ : state) {
        reference.arm();
        subject.arm();
        const auto estimated = player.retune(440);
        const auto seen = subject.onset();
        const auto mixed = reference.onset(2s);
        if (!seen || !mixed) {
            state.SkipWithError("the tone never arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*seen - *mixed).count());
        estimateError += std::chrono::duration<double, std::milli>(*mixed - estimated).count();
        player.retune(0);
        subject.drainFor(300ms);
    }
    state.counters["reference_after_estimate_ms"] =
        estimateError / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// The product's pipeline as a subject: the first RTP packet that decodes to the tone.
struct RtpSubject {
    Capture& capture;
    quillon::testing::OpusPacketDecoder decoder;

    void drainFor(std::chrono::milliseconds span) { capture.drainFor(span); }
    void arm() {}
    std::optional<std::chrono::nanoseconds> onset() {
        while (auto packet = capture.receiver.receive(2s)) {
            const auto at = monotonicNow();
            if (hasTone(decoder.decode(packet->payload))) return at;
        }
        return std::nullopt;
    }
};

// parec with the fragment size of the product's monitor streams as a subject.
struct ParecSubject {
    ParecOnset parec;

    void drainFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) parec.onset(50ms);
    }
    void arm() { parec.arm(); }
    std::optional<std::chrono::nanoseconds> onset() { return parec.onset(2s); }
};

void BM_ToneToFirstPacket(benchmark::State& state) {
    TonePlayer player(server().server());
    player.play(0);
    Capture capture(player.pid());
    RtpSubject subject{capture, {}};
    measureOnsets(state, player, subject);
}

void BM_ToneToFirstParec(benchmark::State& state) {
    TonePlayer player(server().server());
    player.play(0);
    ParecSubject subject{ParecOnset(firstSinkInput(), 10)};
    measureOnsets(state, player, subject);
}

}  // namespace

BENCHMARK(BM_CapturePerFrame)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParecPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleOpusSend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToneToFirstPacket)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ToneToFirstParec)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
