// A small sound application for the audio tests: plays sine tones into the test's own
// PulseAudio, one playback stream per tone, and can start helper processes of its own that play
// too. Driven by lines on standard input; answers on standard output. Ends on "quit", on the end
// of its input, or when its parent dies.
//
//   quillon_tone_player --server unix:/path [--play F]
//   play F      a new stream with a tone of F Hz (0: silence); answers "playing F" once the
//               stream exists on the server
//   tone F      the first stream switches to F Hz; answers "tone T", T being the monotonic time
//               in nanoseconds at which the new tone's first sample leaves the sink
//   child F     starts a child process that plays F Hz; answers "child PID", then the child
//               answers "child-playing"
//   quit
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned kRate = 44100;
constexpr std::uint32_t kFrameBytes = 2 * sizeof(float);

std::mutex outputLock;
std::string server;
pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;

void say(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::int64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void signalLoop(pa_context*, void*) { pa_threaded_mainloop_signal(loop, 0); }

bool connect() {
    loop = pa_threaded_mainloop_new();
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "quillon-tone-player");
    pa_context_set_state_callback(context, signalLoop, nullptr);
    pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
        pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
    return state == PA_CONTEXT_READY;
}

// One playback stream whose samples are made as the server asks for them. Everything but the
// constructor runs on the loop thread or with its lock held.
class Tone {
public:
    explicit Tone(double frequency) : frequency_(frequency) {}

    // Lock held. Returns once the stream exists on the server.
    bool start() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        const std::string name = "tone " + std::to_string(frequency_);
        stream_ = pa_stream_new(context, name.c_str(), &spec, nullptr);
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void*) { pa_threaded_mainloop_signal(loop, 0); }, nullptr);
        pa_stream_set_write_callback(stream_, &Tone::writable, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = kRate / 25 * kFrameBytes;  // 40 ms
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = kRate / 100 * kFrameBytes;  // 10 ms
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, "qnull", &attr, flags, nullptr, nullptr) < 0) return false;
        pa_stream_state_t state;
        while ((state = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) {
            pa_threaded_mainloop_wait(loop);
        }
        return state == PA_STREAM_READY;
    }

    // Lock held.
    void stop() {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    void retune(double frequency) { next_ = frequency; }

private:
    static void writable(pa_stream* stream, std::size_t bytes, void* self) {
        auto* me = static_cast<Tone*>(self);
        const double wanted = me->next_.exchange(-1);
        if (wanted >= 0) {
            me->frequency_ = wanted;
            say("tone " + std::to_string(monotonicNs() + me->untilRendered(stream) * 1000));
        }
        const std::size_t frames = bytes / kFrameBytes;
        std::vector<float> samples(frames * 2);
        const double step = 2 * std::numbers::pi * me->frequency_ / kRate;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto value = static_cast<float>(0.5 * std::sin(me->phase_));
            samples[2 * i] = value;
            samples[2 * i + 1] = value;
            me->phase_ = std::fmod(me->phase_ + step, 2 * std::numbers::pi);
        }
        pa_stream_write(stream, samples.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Microseconds until the sink mixes the sample written next: the stream's write position less
    // the position the sink reads at now (the playback time, interpolated, plus the sink's own
    // latency). The sink's latency itself is left out: a null sink plays nothing, and what it
    // has mixed reaches its monitor at once.
    static std::int64_t untilRendered(pa_stream* stream) {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        pa_usec_t played = 0;
        if (timing == nullptr || pa_stream_get_time(stream, &played) < 0) return 0;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        const auto written =
            static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(timing->write_index), &spec));
        const auto reading = static_cast<std::int64_t>(played + timing->sink_usec);
        return std::max<std::int64_t>(0, written - reading);
    }

    double frequency_;
    double phase_ = 0;
    std::atomic<double> next_{-1};
    pa_stream* stream_ = nullptr;
};

pid_t spawnChild(const std::string& frequency) {
    std::vector<std::string> args = {"quillon_tone_player", "--server", server, "--play", frequency};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool play(std::vector<std::unique_ptr<Tone>>& tones, double frequency) {
    pa_threaded_mainloop_lock(loop);
    tones.push_back(std::make_unique<Tone>(frequency));
    const bool playing = tones.back()->start();
    pa_threaded_mainloop_unlock(loop);
    return playing;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<std::string> initial;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
        if (std::strcmp(argv[i], "--play") == 0) initial.emplace_back(argv[i + 1]);
    }
    if (!connect()) {
        say("error cannot connect");
        return 1;
    }
    std::vector<std::unique_ptr<Tone>> tones;
    // A child plays until its parent goes; it reads no commands.
    if (!initial.empty()) {
        for (const auto& f : initial) {
            if (!play(tones, std::stod(f))) return 1;
        }
        say("child-playing");
        ::pause();
        return 0;
    }
    std::vector<pid_t> children;
    std::string command;
    while (std::cin >> command) {
        if (command == "quit") break;
        std::string argument;
        std::cin >> argument;
        if (command == "play") {
            say(play(tones, std::stod(argument)) ? "playing " + argument : "error no stream");
        } else if (command == "tone" && !tones.empty()) {
            tones.front()->retune(std::stod(argument));
        } else if (command == "child") {
            const pid_t pid = spawnChild(argument);
            children.push_back(pid);
            say("child " + std::to_string(pid));
        }
    }
    for (const pid_t child : children) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    pa_threaded_mainloop_lock(loop);
    for (auto& tone : tones) tone->stop();
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return 0;
}
