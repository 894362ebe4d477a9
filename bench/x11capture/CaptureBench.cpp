// Capture -> RTP of a window the size of a profile's box (by default "smooth", 1920x1080) whose
// content changes 60 times a second, on a private Xvfb desktop. The sides, each a child process
// of its own:
//   - the host's pipeline (XComposite + XShm + libyuv + x264 + RTP) at that profile and, for
//     "smooth", once more under "wqhd120", whose preset for this size is ffmpeg's ultrafast;
//   - ffmpeg's x11grab of the same screen region, libx264 (ultrafast, zerolatency, and again at
//     the preset the host uses for the profile) to RTP, at 60 frames a second;
//   - x264 alone with the host's parameters for the profile over the same animation already in
//     I420, at the same rate: the floor of the host's latency and its CPU beside the whole path.
// The sides take turns in rounds (each round in another order), so load that drifts over the
// run reaches every side alike; ratios are taken within a round and their median reported.
//
// Per side and round: CPU time (user + system, all threads, from wait4) per frame that reached
// its RTP port; the X server's CPU over the same seconds, since every side makes it copy the
// pictures; frames delivered against the window's content changes over the same span (a client
// of our own counts the changes); for the host, capture-to-last-packet latency (the frame's
// 90 kHz timestamp is its capture time on CLOCK_MONOTONIC), and for bare x264 the encode's.
//
//   x11capture_bench [seconds per side] [rounds] [profile]        (default 4, 5 and "smooth")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BareEncode.h"
#include "ContentChanges.h"
#include "common/Percentile.h"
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

using quillon::bench::percentile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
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

enum class Kind { ffmpeg, host, bare };

constexpr std::size_t kFfmpegUltrafast = 0, kFfmpegHostPreset = 1, kHost = 2, kBare = 3;

struct Side {
    std::string label;
    Kind kind;
    std::string setting;  // ffmpeg's preset, or the host's profile
};

struct Sample {
    std::int64_t frames = 0;
    double cpuMsPerFrame = 0;
    double serverCpuMsPerFrame = 0;
    std::int64_t delivered = 0;  // frames after the first, up to the last
    std::int64_t changes = 0;    // content changes over the same span
    std::vector<double> latencyMs;
};

double ticksToMs(std::uint32_t ticks) { return static_cast<double>(ticks) / 90.0; }

std::uint32_t nowTicks() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>((ns / 1'000'000'000) * 90'000 + ((ns % 1'000'000'000) * 90'000) / 1'000'000'000));
}

class Bench {
public:
    Bench(quillon::testing::X11Desktop& desktop, const Region& region, const quillon::VideoProfile& profile,
          int seconds)
        : desktop_(desktop),
          region_(region),
          profile_(profile),
          seconds_(seconds),
          changes_(desktop.display(), region.window, region.width, region.height) {}

    Sample run(const Side& side) {
        if (side.kind == Kind::bare) return bare();
        RtpReceiver receiver;
        std::unique_ptr<TestProcess> process;
        if (side.kind == Kind::ffmpeg) {
            const quillon::testing::X11GrabBaseline baseline{.display = desktop_.display(),
                                                             .x = region_.x,
                                                             .y = region_.y,
                                                             .width = region_.width,
                                                             .height = region_.height,
                                                             .preset = side.setting,
                                                             .bitrate = profile_.bitrate,
                                                             .port = receiver.port(),
                                                             .seconds = seconds_};
            process = std::make_unique<TestProcess>("ffmpeg", baseline.arguments(), TestProcess::Options{});
        } else {
            process = std::make_unique<TestProcess>(
                "/proc/self/exe",
                std::vector<std::string>{"--capture", desktop_.display(), side.setting, std::to_string(region_.window),
                                         std::to_string(region_.x), std::to_string(region_.y),
                                         std::to_string(region_.width), std::to_string(region_.height),
                                         std::to_string(receiver.port()), std::to_string(seconds_)},
                TestProcess::Options{});
        }
        return measure(*process, receiver, side.kind == Kind::host);
    }

private:
    // Counts frames (marker packets) arriving at `receiver` until `process` ends. A frame's
    // moment is its capture time where the timestamps are capture times, else its arrival.
    Sample measure(TestProcess& process, RtpReceiver& receiver, bool timestampsAreCaptureTimes) {
        Sample sample;
        const auto serverBefore = desktop_.server().cpuTime();
        std::vector<Clock::time_point> moments;
        const auto frameEnded = [&](const quillon::testing::RtpPacket& packet) {
            if (!packet.marker) return;
            ++sample.frames;
            auto moment = Clock::now();
            if (timestampsAreCaptureTimes) {
                const double ms = ticksToMs(nowTicks() - packet.timestamp);
                sample.latencyMs.push_back(ms);
                moment -= std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
            }
            moments.push_back(moment);
        };
        while (!process.wait(0ms)) {
            if (auto packet = receiver.receive(50ms)) frameEnded(*packet);
        }
        for (const auto& packet : receiver.drain()) frameEnded(packet);
        const double serverCpu = std::chrono::duration<double>(desktop_.server().cpuTime() - serverBefore).count();
        const double cpu = std::chrono::duration<double>(process.cpuTime()).count();
        perFrame(sample, cpu, serverCpu);
        if (moments.size() >= 2) {
            sample.delivered = static_cast<std::int64_t>(moments.size()) - 1;
            sample.changes = changes_.between(moments.front(), moments.back());
        }
        return sample;
    }

    Sample bare() {
        const auto serverBefore = desktop_.server().cpuTime();
        TestProcess process("/proc/self/exe",
                            {"--bare", profile_.name, std::to_string(region_.width), std::to_string(region_.height),
                             std::to_string(seconds_)},
                            TestProcess::Options{false, true, {}, {}});
        Sample sample;
        const auto line = process.readLine(std::chrono::seconds(seconds_ + 60));
        process.wait(30s);
        if (line) sample.latencyMs = parseBareEncode(*line);
        sample.frames = static_cast<std::int64_t>(sample.latencyMs.size());
        perFrame(sample, std::chrono::duration<double>(process.cpuTime()).count(),
                 std::chrono::duration<double>(desktop_.server().cpuTime() - serverBefore).count());
        return sample;
    }

    static void perFrame(Sample& sample, double cpuSeconds, double serverCpuSeconds) {
        if (sample.frames <= 0) return;
        sample.cpuMsPerFrame = cpuSeconds * 1000 / static_cast<double>(sample.frames);
        sample.serverCpuMsPerFrame = serverCpuSeconds * 1000 / static_cast<double>(sample.frames);
    }

    quillon::testing::X11Desktop& desktop_;
    Region region_;
    quillon::VideoProfile profile_;
    int seconds_;
    ContentChanges changes_;
};

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values.front(), percentile(values, 0.5), values.back()};
}

void printSpread(const char* what, const Spread& s, const char* unit) {
    std::printf("  %-26s min %7.3f  median %7.3f  max %7.3f %s\n", what, s.min, s.median, s.max, unit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--capture") == 0) {
        if (argc != 11) return 2;
        return runCapture(argv[2], argv[3], static_cast<std::uint32_t>(std::stoul(argv[4])), std::stod(argv[5]),
                          std::stod(argv[6]), std::stod(argv[7]), std::stod(argv[8]), std::stoi(argv[9]),
                          std::stoi(argv[10]));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--bare") == 0) {
        if (argc != 6) return 2;
        const auto profile = quillon::VideoProfile::named(argv[2]);
        const auto size = profile.size(std::stod(argv[3]), std::stod(argv[4]));
        return runBareEncode(profile, static_cast<int>(size.width), static_cast<int>(size.height), std::stoi(argv[5]));
    }
    const int seconds = argc >= 2 ? std::stoi(argv[1]) : 4;
    const int rounds = argc >= 3 ? std::stoi(argv[2]) : 5;
    const auto profile = quillon::VideoProfile::named(argc >= 4 ? argv[3] : "smooth");
    if (seconds <= 0 || rounds <= 0) return 2;

    // Room around the window, so that none of it lies off the screen.
    const int windowWidth = static_cast<int>(profile.width), windowHeight = static_cast<int>(profile.height);
    quillon::testing::X11Desktop desktop({std::max(2560, windowWidth + 320), std::max(1440, windowHeight + 180), true});
    quillon::testing::X11TestClient client(desktop.display());
    client.open("moving", "Moving", 100, 100, windowWidth, windowHeight, "#3060a0");
    client.request({{"cmd", "animate"}, {"name", "moving"}, {"fps", 60}});
    const auto g = client.geometry("moving");
    const Region region{g["window"].get<std::uint32_t>(), g["x"].get<int>(), g["y"].get<int>(), g["width"].get<int>(),
                        g["height"].get<int>()};
    const std::string hostPreset = quillon::platform::X264CompressionSession::presetFor(
        static_cast<std::int32_t>(profile.width), static_cast<std::int32_t>(profile.height), profile.fps);
    std::printf("window %dx%d at %d,%d on %s, content changing 60 times a second; %d rounds of %d s per side\n",
                region.width, region.height, region.x, region.y, desktop.display().c_str(), rounds, seconds);

    std::vector<Side> sides{
        {"ffmpeg x11grab + libx264 ultrafast", Kind::ffmpeg, "ultrafast"},
        {"ffmpeg x11grab + libx264 " + hostPreset, Kind::ffmpeg, hostPreset},
        {"host pipeline (" + profile.name + ", x264 " + hostPreset + ")", Kind::host, profile.name},
        {"bare x264 " + hostPreset + " (" + profile.name + "), I420 in", Kind::bare, profile.name},
    };
    if (profile.name == "smooth") sides.push_back({"host pipeline (wqhd120, x264 ultrafast)", Kind::host, "wqhd120"});
    Bench bench(desktop, region, profile, seconds);
    std::vector<std::vector<Sample>> samples(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t s = (k + static_cast<std::size_t>(round)) % sides.size();
            samples[s].push_back(bench.run(sides[s]));
            const auto& r = samples[s].back();
            std::printf(
                "round %d  %-44s frames %5lld  cpu/frame %6.2f ms  Xvfb %5.2f ms  delivered %4lld of %4lld"
                "  latency p50 %6.2f p95 %6.2f ms\n",
                round + 1, sides[s].label.c_str(), static_cast<long long>(r.frames), r.cpuMsPerFrame,
                r.serverCpuMsPerFrame, static_cast<long long>(r.delivered), static_cast<long long>(r.changes),
                percentile(r.latencyMs, 0.5), percentile(r.latencyMs, 0.95));
            std::fflush(stdout);
        }
    }

    std::printf("\nover %d rounds (min / median / max of the per-round values)\n", rounds);
    for (std::size_t s = 0; s < sides.size(); ++s) {
        std::vector<double> cpu, server, ratio, delivered, p50, p95;
        for (int round = 0; round < rounds; ++round) {
            const auto& r = samples[s][static_cast<std::size_t>(round)];
            const auto& ffmpeg = samples[kFfmpegUltrafast][static_cast<std::size_t>(round)];
            cpu.push_back(r.cpuMsPerFrame);
            server.push_back(r.serverCpuMsPerFrame);
            if (ffmpeg.cpuMsPerFrame > 0) ratio.push_back(r.cpuMsPerFrame / ffmpeg.cpuMsPerFrame);
            if (r.changes > 0) delivered.push_back(100.0 * static_cast<double>(r.delivered) / r.changes);
            if (!r.latencyMs.empty()) {
                p50.push_back(percentile(r.latencyMs, 0.5));
                p95.push_back(percentile(r.latencyMs, 0.95));
            }
        }
        std::printf("%s\n", sides[s].label.c_str());
        printSpread("cpu/frame", spread(cpu), "ms");
        printSpread("x of ffmpeg ultrafast", spread(ratio), "");
        printSpread("Xvfb cpu/frame", spread(server), "ms");
        if (!delivered.empty()) printSpread("delivered of changes", spread(delivered), "%");
        if (!p50.empty()) {
            printSpread(sides[s].kind == Kind::bare ? "encode latency p50" : "capture->last packet p50", spread(p50),
                        "ms");
            printSpread(sides[s].kind == Kind::bare ? "encode latency p95" : "capture->last packet p95", spread(p95),
                        "ms");
        }
    }
    // The host beside ffmpeg at its own preset, and beside bare x264 with its very parameters on
    // the same animation (every row changes every frame), round by round.
    const auto perRound = [&](std::size_t side, std::size_t baseline) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const auto& r = samples[side][static_cast<std::size_t>(round)];
            const auto& base = samples[baseline][static_cast<std::size_t>(round)];
            if (base.cpuMsPerFrame > 0) ratios.push_back(r.cpuMsPerFrame / base.cpuMsPerFrame);
        }
        return spread(ratios);
    };
    printSpread(("host x of ffmpeg " + hostPreset).c_str(), perRound(kHost, kFfmpegHostPreset), "");
    printSpread("host x of bare x264", perRound(kHost, kBare), "");
    return 0;
}
