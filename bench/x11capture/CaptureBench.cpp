// Capture -> RTP of a 1920x1080 window whose content changes every frame, on a private Xvfb
// desktop, in one run:
//   - the host's pipeline (XComposite + XShm + libyuv + x264 + RTP) in a child process of its
//     own, at the "smooth" profile (1080p60), and once more under "wqhd120", whose preset for
//     this size is the baseline's ultrafast;
//   - ffmpeg's x11grab of the same screen region, libx264 (ultrafast, zerolatency, and again at
//     the preset the host uses for the profile) to RTP, also at 60 frames a second.
// Each side's CPU time (user + system, all threads, from wait4) is divided by the frames that
// reached its RTP port; the X server's CPU over the same run is shown beside it, since both
// sides make it copy the pictures. The host side also reports capture-to-last-packet latency
// (the frame's 90 kHz timestamp is its capture time on CLOCK_MONOTONIC).
//
//   x11capture_bench [seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/HostFailure.h"
#include "host/media/VideoProfile.h"
#include "host/media/WindowCapture.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/x11/X11WindowStreamSource.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x264/X264Compression.h"
#include "platform/x264/X264CompressionSession.h"
#include "runtime/Asio.h"
#include "support/media/RtpReceiver.h"
#include "support/x11/TestProcess.h"
#include "support/x11/X11Desktop.h"
#include "support/x11/X11GrabBaseline.h"
#include "support/x11/X11TestClient.h"

namespace {

using namespace std::chrono_literals;
using quillon::testing::RtpReceiver;
using quillon::testing::TestProcess;

struct Region {
    std::uint32_t window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// --- the host's side, in a child process ------------------------------------------------------

int runCapture(const std::string& display, const std::string& profile, std::uint32_t window, double x, double y,
               double width, double height, int port, int seconds) {
    auto connection = quillon::platform::XcbConnection::open(display);
    quillon::platform::X11WindowStreamSource streams(connection);
    quillon::platform::UdpDatagramNetwork network;
    quillon::platform::X264Compression codec;
    quillon::WindowCapture capture(window, quillon::DisplayRect{x, y, width, height},
                                   quillon::VideoProfile::named(profile), port, 0xBE7C4,
                                   quillon::WindowCapture::Services{&codec, &streams, &network});
    capture.setOnFailure([](const quillon::HostFailure& f) {
        std::fprintf(stderr, "capture failure %s %s\n", f.code().c_str(), f.diagnosticDetail().c_str());
    });
    asio::io_context io;
    bool done = false;
    asio::co_spawn(io, capture.start(), [&](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    asio::steady_timer timer(io, std::chrono::seconds(seconds));
    timer.async_wait([&](boost::system::error_code) {
        asio::co_spawn(io, capture.stop(), [&](std::exception_ptr) { done = true; });
    });
    while (!done) io.run_one();
    return 0;
}

// --- measuring ------------------------------------------------------------------------------------

struct Result {
    std::string name;
    std::int64_t frames = 0;
    double cpuSeconds = 0;
    double serverCpuSeconds = 0;
    std::vector<double> latencyMs;
};

// Counts frames (marker packets) arriving at `receiver` until `process` ends; for the host's
// stream also the latency of each frame's last packet.
Result measure(const std::string& name, TestProcess& process, RtpReceiver& receiver, TestProcess& server,
               bool timestampsAreCaptureTimes) {
    Result result;
    result.name = name;
    const auto serverBefore = server.cpuTime();
    while (!process.wait(0ms)) {
        auto packet = receiver.receive(50ms);
        if (!packet || !packet->marker) continue;
        ++result.frames;
        if (timestampsAreCaptureTimes) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            const auto nowTicks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(
                (ns / 1'000'000'000) * 90'000 + ((ns % 1'000'000'000) * 90'000) / 1'000'000'000));
            const std::uint32_t ticks = nowTicks - packet->timestamp;
            result.latencyMs.push_back(static_cast<double>(ticks) / 90.0);
        }
    }
    for (const auto& packet : receiver.drain()) result.frames += packet.marker ? 1 : 0;
    result.cpuSeconds = std::chrono::duration<double>(process.cpuTime()).count();
    result.serverCpuSeconds = std::chrono::duration<double>(server.cpuTime() - serverBefore).count();
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void print(const Result& r, double baselineCpuPerFrame) {
    const double perFrame = r.frames > 0 ? r.cpuSeconds * 1000 / static_cast<double>(r.frames) : 0;
    const double serverPerFrame = r.frames > 0 ? r.serverCpuSeconds * 1000 / static_cast<double>(r.frames) : 0;
    std::printf("%-44s frames %5lld  cpu/frame %6.2f ms  (x %.2f of ffmpeg ultrafast)  Xvfb cpu/frame %5.2f ms",
                r.name.c_str(), static_cast<long long>(r.frames), perFrame,
                baselineCpuPerFrame > 0 ? perFrame / baselineCpuPerFrame : 0.0, serverPerFrame);
    if (!r.latencyMs.empty()) {
        std::printf("  latency p50 %.2f ms p95 %.2f ms", percentile(r.latencyMs, 0.5), percentile(r.latencyMs, 0.95));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--capture") == 0) {
        if (argc != 11) return 2;
        return runCapture(argv[2], argv[3], static_cast<std::uint32_t>(std::stoul(argv[4])), std::stod(argv[5]),
                          std::stod(argv[6]), std::stod(argv[7]), std::stod(argv[8]), std::stoi(argv[9]),
                          std::stoi(argv[10]));
    }
    const int seconds = argc >= 2 ? std::stoi(argv[1]) : 10;

    quillon::testing::X11Desktop desktop({2560, 1440, true});
    quillon::testing::X11TestClient client(desktop.display());
    client.open("moving", "Moving", 100, 100, 1920, 1080, "#3060a0");
    client.request({{"cmd", "animate"}, {"name", "moving"}, {"fps", 60}});
    const auto g = client.geometry("moving");
    const Region region{g["window"].get<std::uint32_t>(), g["x"].get<int>(), g["y"].get<int>(), g["width"].get<int>(),
                        g["height"].get<int>()};
    const auto profile = quillon::VideoProfile::named("smooth");
    const std::string hostPreset = quillon::platform::X264CompressionSession::presetFor(
        static_cast<std::int32_t>(profile.width), static_cast<std::int32_t>(profile.height), profile.fps);
    std::printf("window %dx%d at %d,%d on %s, content changing 60 times a second, %d s per run\n", region.width,
                region.height, region.x, region.y, desktop.display().c_str(), seconds);

    const auto ffmpeg = [&](const std::string& preset, RtpReceiver& receiver) {
        const quillon::testing::X11GrabBaseline baseline{.display = desktop.display(),
                                                         .x = region.x,
                                                         .y = region.y,
                                                         .width = region.width,
                                                         .height = region.height,
                                                         .preset = preset,
                                                         .bitrate = profile.bitrate,
                                                         .port = receiver.port(),
                                                         .seconds = seconds};
        return std::make_unique<TestProcess>("ffmpeg", baseline.arguments(), TestProcess::Options{});
    };

    std::vector<Result> results;
    {
        RtpReceiver receiver;
        auto process = ffmpeg("ultrafast", receiver);
        results.push_back(measure("ffmpeg x11grab + libx264 ultrafast", *process, receiver, desktop.server(), false));
    }
    {
        RtpReceiver receiver;
        auto process = ffmpeg(hostPreset, receiver);
        results.push_back(
            measure("ffmpeg x11grab + libx264 " + hostPreset, *process, receiver, desktop.server(), false));
    }
    const auto host = [&](const std::string& profileName, const std::string& label) {
        RtpReceiver receiver;
        TestProcess process("/proc/self/exe",
                            {"--capture", desktop.display(), profileName, std::to_string(region.window),
                             std::to_string(region.x), std::to_string(region.y), std::to_string(region.width),
                             std::to_string(region.height), std::to_string(receiver.port()), std::to_string(seconds)},
                            TestProcess::Options{});
        results.push_back(measure(label, process, receiver, desktop.server(), true));
    };
    host("smooth", "host pipeline (smooth, x264 " + hostPreset + ")");
    // The same window under "wqhd120" is encoded at its own size with ultrafast (at 35 Mbit/s),
    // the preset of the ffmpeg baseline; frames still come at the content's 60 a second.
    host("wqhd120", "host pipeline (wqhd120 profile, x264 ultrafast)");
    const double baseline =
        results[0].frames > 0 ? results[0].cpuSeconds * 1000 / static_cast<double>(results[0].frames) : 0;
    for (const auto& r : results) print(r, baseline);
    return 0;
}
