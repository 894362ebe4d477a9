// The running host streaming a 1080p window whose content changes every frame, measured from
// the outside, beside ffmpeg's x11grab + libx264 (ultrafast, zerolatency) to RTP of the same
// screen region in the same run:
//   - the staged quillon-host from a private install, admitted from a seeded keyring (private
//     bus), the fake registry, its own sound server, and the fake transport helper in the host's
//     libexec place, which asks for the window at the "smooth" profile (1080p, 60 frames a
//     second) and records the RTP it receives;
//   - memory: VmRSS sampled from /proc while streaming (mean and largest) and VmHWM at the end;
//     goal for the host: at most 150 MB;
//   - CPU per frame: user + system time of all threads (from /proc) over the measured seconds,
//     divided by the frames the receiving side got in those seconds (the fake helper for the
//     host, a UDP port of ours for ffmpeg).
//
//   host_stream_bench [seconds]        (default 10, after 3 s of warm-up)
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media/RtpReceiver.h"
#include "support/x11/X11GrabBaseline.h"
#include "system/SystemHost.h"

namespace {

using namespace std::chrono_literals;
using quillon::systemtest::HostHome;
using quillon::systemtest::HostPrefix;
using quillon::systemtest::videoFrames;
using quillon::systemtest::Viewer;
using quillon::testing::FakeTransport;
using quillon::testing::FakeTransportScript;
using quillon::testing::RtpReceiver;
using quillon::testing::TestProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 3s;
constexpr double kGoalMB = 150;

// One "Vm...:" line of /proc/<pid>/status, in MB; 0 when the process is gone.
double statusMB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            double kB = 0;
            value >> kB;
            return kB / 1024;
        }
    }
    return 0;
}

struct Memory {
    double sum = 0;
    double largest = 0;
    int samples = 0;
    double hwm = 0;

    void sample(pid_t pid) {
        const double rss = statusMB(pid, "VmRSS");
        if (rss <= 0) return;
        sum += rss;
        largest = std::max(largest, rss);
        ++samples;
        hwm = std::max(hwm, statusMB(pid, "VmHWM"));
    }
    double mean() const { return samples > 0 ? sum / samples : 0; }
};

struct Result {
    std::string name;
    std::int64_t frames = 0;
    double cpuSeconds = 0;
    double seconds = 0;
    Memory memory;

    double cpuPerFrameMs() const { return frames > 0 ? cpuSeconds * 1000 / static_cast<double>(frames) : 0; }
};

// The host's side: start, restore admitted, listen, stream the window at "smooth", measure.
Result measureHost(const std::string& display, fakes::SecretServiceFixture& keyring,
                   quillon::testing::PulseServerFixture& pulse, fakes::FakeRegistry& registry, const std::string& title,
                   int seconds) {
    FakeTransport fake;
    fake.setScript(quillon::systemtest::viewerScript("b-", 3));
    HostPrefix prefix;
    HostHome home;
    TestProcess host(prefix.binary().string(), {},
                     TestProcess::Options{false, false,
                                          quillon::systemtest::hostEnvironment(display, home, keyring.busAddress(),
                                                                               pulse.server(), registry, fake),
                                          home.log("host").string()});
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "host_stream_bench: %s; host log:\n%s\n", what.c_str(),
                     quillon::systemtest::readFile(home.log("host")).c_str());
        std::exit(1);
    };
    if (!FakeTransport::waitUntil([&] { return fake.runCount() >= 1 && !fake.stdinLines(1).empty(); }, 60s)) {
        fail("the host did not listen");
    }

    Viewer viewer(fake, 1, "b-");
    const auto listed = viewer.command({{"type", "list_windows"}});
    if (!viewer.outcome(listed).empty()) fail("the listing failed");
    const auto id = viewer.windowID(title);
    if (!id) fail("the window was not listed");
    // The viewer's quality before the window, so the first picture is already 1080p60.
    const auto quality = viewer.command({{"type", "quality"}, {"quality", "smooth"}});
    if (const auto outcome = viewer.outcome(quality); !outcome.empty()) fail("the quality was refused: " + outcome);
    const auto selected = viewer.command({{"type", "select_window"}, {"windowId", *id}});
    if (const auto outcome = viewer.outcome(selected); !outcome.empty()) fail("the selection failed: " + outcome);
    if (!FakeTransport::waitUntil([&] { return videoFrames(fake, 1) > 0; }, 30s)) fail("no video arrived");

    std::this_thread::sleep_for(kWarmUp);
    Result result;
    result.name = "quillon-host (smooth, 1080p60)";
    const auto frames0 = static_cast<std::int64_t>(videoFrames(fake, 1));
    const auto cpu0 = host.cpuTime();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        result.memory.sample(host.pid());
        std::this_thread::sleep_for(250ms);
    }
    result.cpuSeconds = std::chrono::duration<double>(host.cpuTime() - cpu0).count();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // What was sent in the measured time and is still on its way is counted a moment later.
    std::this_thread::sleep_for(200ms);
    result.frames = static_cast<std::int64_t>(videoFrames(fake, 1)) - frames0;
    result.memory.sample(host.pid());

    ::kill(host.pid(), SIGTERM);
    if (!host.wait(60s)) fail("the host did not end after SIGTERM");
    return result;
}

// ffmpeg's side over the same region, for the same measured seconds after the same warm-up.
Result measureFfmpeg(const std::string& display, const nlohmann::json& geometry, int seconds) {
    RtpReceiver receiver;
    const quillon::testing::X11GrabBaseline baseline{.display = display,
                                                     .x = geometry["x"],
                                                     .y = geometry["y"],
                                                     .width = geometry["width"],
                                                     .height = geometry["height"],
                                                     .bitrate = 12'000'000,
                                                     .port = receiver.port(),
                                                     .seconds = std::nullopt};
    TestProcess ffmpeg("ffmpeg", baseline.arguments(), TestProcess::Options{});
    auto countUntil = [&](Clock::time_point until, Result* result) {
        while (Clock::now() < until) {
            const auto packet = receiver.receive(20ms);
            if (packet && packet->marker && result) ++result->frames;
        }
    };
    countUntil(Clock::now() + kWarmUp, nullptr);
    Result result;
    result.name = "ffmpeg x11grab + libx264 ultrafast zerolatency";
    const auto cpu0 = ffmpeg.cpuTime();
    const auto start = Clock::now();
    auto nextSample = start;
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (Clock::now() >= nextSample) {
            result.memory.sample(ffmpeg.pid());
            nextSample += 250ms;
        }
        countUntil(std::min(end, nextSample), &result);
    }
    result.cpuSeconds = std::chrono::duration<double>(ffmpeg.cpuTime() - cpu0).count();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    countUntil(Clock::now() + 200ms, &result);
    ffmpeg.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc >= 2 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0) return 2;
    try {
        // The keyring first: GLib keeps this process's first session-bus connection.
        fakes::SecretServiceFixture keyring;
        keyring.start();
        quillon::testing::X11Desktop desktop({2560, 1440, true});
        quillon::testing::X11TestClient client(desktop.display());
        quillon::testing::PulseServerFixture pulse;
        pulse.start();
        fakes::FakeRegistry registry{"quillon", "/quillon/v1"};
        quillon::systemtest::seedAdmitted(registry);

        const std::string title = "Moving Window";
        client.open("moving", title, 100, 100, 1920, 1080, "#3060a0");
        client.request({{"cmd", "animate"}, {"name", "moving"}, {"fps", 60}});
        const auto geometry = client.geometry("moving");
        std::printf("window %dx%d on %s, content changing 60 times a second; %d s measured after %lld s of warm-up\n",
                    geometry["width"].get<int>(), geometry["height"].get<int>(), desktop.display().c_str(), seconds,
                    static_cast<long long>(kWarmUp.count()));

        const auto ffmpeg = measureFfmpeg(desktop.display(), geometry, seconds);
        const auto host = measureHost(desktop.display(), keyring, pulse, registry, title, seconds);

        std::printf("%-48s %8s %8s %12s %10s %10s %10s\n", "", "frames", "fps", "cpu/frame ms", "RSS mean", "RSS max",
                    "VmHWM MB");
        for (const auto* r : {&host, &ffmpeg}) {
            std::printf("%-48s %8lld %8.1f %12.2f %10.1f %10.1f %10.1f\n", r->name.c_str(),
                        static_cast<long long>(r->frames), static_cast<double>(r->frames) / r->seconds,
                        r->cpuPerFrameMs(), r->memory.mean(), r->memory.largest, r->memory.hwm);
        }
        std::printf("host cpu/frame x %.2f of ffmpeg; host RSS goal <= %.0f MB: %s\n",
                    ffmpeg.cpuPerFrameMs() > 0 ? host.cpuPerFrameMs() / ffmpeg.cpuPerFrameMs() : 0.0, kGoalMB,
                    host.memory.largest <= kGoalMB ? "met" : "NOT met");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host_stream_bench: %s\n", error.what());
        return 1;
    }
}
