// Viewer commands through the session controller, with the fake transport helper (a real
// process) and the scripted desktop standing in for the viewer and the window system:
//  - throughput: pointer moves written by the helper in one burst, from its output to the
//    input seam, in commands per second;
//  - latency: one `control` line at a time, from the moment the host has the line (strict
//    decode, the controller's event handling, the command queue, HostInput) to the input seam's
//    call, as median and p99;
//  - baseline, in the same run: the bare strict decode (WireJSON) of the same lines.
// Goal: p99 <= 1 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/input/HostInput.h"
#include "host/input/InputTarget.h"
#include "host/media/WindowCatalog.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "host/session/WireJSON.h"
#include "platform/process/LinuxHelperLauncher.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/IoThread.h"
#include "runtime/Sleep.h"
#include "support/common/Await.h"
#include "support/input/FakeDesktop.h"
#include "support/login/FakeHostLoginService.h"
#include "support/media/FakeProcessAudioNative.h"
#include "support/media/FakeWindowDesktop.h"
#include "support/media/RecordingRTPSender.h"
#include "support/session/FakeVideoCapture.h"
#include "support/session/MacHostControllerProbe.h"
#include "support/transport/FakeTransport.h"

namespace {

using namespace quillon;
using namespace quillon::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBurst = 20000;
constexpr std::size_t kTimed = 20000;

// The input seam, timed: when each event reached it.
class TimedPoster : public FakeEventPoster {
public:
    std::vector<Clock::time_point> at;
    bool post(InputEvent event) override {
        at.push_back(Clock::now());
        return FakeEventPoster::post(std::move(event));
    }
};

std::string moveLine(std::size_t i) {
    return json{{"type", "control"},
                {"message",
                 {{"type", "pointer"},
                  {"action", "move"},
                  {"x", 0.2 + static_cast<double>(i % 97) / 200.0},
                  {"y", 0.7 - static_cast<double>(i % 89) / 180.0},
                  {"surfaceId", 1},
                  {"id", 1000 + static_cast<std::int64_t>(i)}}}}
        .dump();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

struct Figures {
    double commandsPerSecond = 0;
    double decodesPerSecond = 0;
    double medianMicros = 0;
    double p99Micros = 0;
    double decodeMedianMicros = 0;
    double decodeP99Micros = 0;
};

Figures measure() {
    runtime::BlockingPool blocking{2};
    asio::io_context ctx;
    platform::LinuxHelperLauncher launcher;
    FakeTransport fake;
    runtime::IoThread audioThread;
    RecordingDatagrams datagrams;
    FakeWindowDesktop windows;
    windows.windows = {FakeWindowDesktop::window(101, 500, "Editor", {0, 0, 800, 600})};
    FakeDesktop desktop;
    desktop.activation->running = {500};
    auto poster = std::make_shared<TimedPoster>();
    auto login = std::make_shared<FakeHostLoginService>();

    // The burst comes after "go"; the helper then keeps its end open until the host stops it.
    std::string burst;
    for (std::size_t i = 0; i < kBurst; ++i) burst += moveLine(i) + "\n";
    FakeTransportScript script;
    script.writeEvent({{"type", "status"}, {"state", "registered"}})
        .writeEvent({{"type", "media_ready"}, {"videoPort", 40000}, {"audioPort", 40002}})
        .writeEvent({{"type", "status"}, {"state", "connected"}})
        .waitSignal("go")
        .writeRaw(burst);
    fake.setScript(script);

    MacHostController::Services services;
    services.mainExecutor = ctx.get_executor();
    services.launcher = &launcher;
    services.bundledStunURLs = [] { return std::vector<std::string>{"stun:bundled.example:3478"}; };
    services.audioNative = std::make_shared<FakeProcessAudioNative>();
    services.network = &datagrams;
    services.audioEncodeExecutor = audioThread.executor();
    services.blocking = &blocking;
    services.sleep = &runtime::sleep;
    services.wallNow = [] { return std::int64_t{1'700'000'000'000}; };
    // No window is selected in this bench; a capture is never made.
    services.makeVideoCapture = [](std::uint32_t, const DisplayRect&, const VideoProfile&, std::int64_t,
                                   std::uint32_t ssrc) -> std::shared_ptr<HostVideoCapture> {
        return std::make_shared<FakeVideoCapture>(ssrc);
    };
    MacHostController::Components components;
    components.login = login;
    components.stunURLs = std::vector<std::string>{"stun:stun.example:3478"};
    components.transportExecutable = FakeTransport::executable();
    components.catalog = std::make_unique<WindowCatalog>(windows.listing(), windows.accessibility(), 4242);
    components.input = std::make_unique<HostInput>(
        HostInputSelectionSystem{desktop.stack, desktop.queries, desktop.activation, desktop.focus, poster});
    auto controller = MacHostController::create(services, std::move(components));
    MacHostControllerProbe probe(*controller);
    probe.setLoginState(HostLoginState::admitted);
    probe.setCredentialState(MacHostController::CredentialState::ready);

    controller->listen();
    if (!testsupport::runUntil(
            ctx, [&] { return fake.stdinLines().size() >= 3; }, 30s)) {
        std::fprintf(stderr, "the helper did not connect\n");
        std::exit(1);
    }
    // A streamed window with input aimed at it.
    const auto entry = controller->catalog().entries().begin()->second;
    probe.selected() = entry;
    probe.capture() = std::make_shared<FakeVideoCapture>(7, 640, 480);
    probe.videoTimestamp() = 90000;
    desktop.showWindow(entry.pid, entry.window, entry.frame, AccessibilityElement{1}, AccessibilityElement{2},
                       entry.title);
    probe.input().setTarget(InputTarget::of(entry));
    probe.input().setTargetWindow(AccessibilityElement{1});

    Figures figures;

    // Throughput from the helper's output.
    const auto start = Clock::now();
    fake.signal("go");
    testsupport::runUntil(
        ctx, [&] { return poster->at.size() >= kBurst; }, 120s);
    const auto seconds = std::chrono::duration<double>(poster->at.back() - start).count();
    figures.commandsPerSecond = static_cast<double>(poster->at.size()) / seconds;

    // One line at a time, from the host having it to the input seam.
    const auto child = probe.transport();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kTimed; ++i) lines.push_back(moveLine(i));
    std::vector<double> latencies;
    latencies.reserve(kTimed);
    for (const auto& line : lines) {
        const auto posted = poster->at.size();
        const auto read = Clock::now();
        const auto event = WireJSON::decode(line);
        probe.receive(event, child);
        testsupport::runUntil(
            ctx, [&] { return poster->at.size() > posted; }, 5s);
        latencies.push_back(std::chrono::duration<double, std::micro>(poster->at.back() - read).count());
    }
    figures.medianMicros = percentile(latencies, 0.5);
    figures.p99Micros = percentile(latencies, 0.99);

    // The bare strict decode of the same lines.
    std::vector<double> decodes;
    decodes.reserve(kTimed);
    const auto decodeStart = Clock::now();
    for (const auto& line : lines) {
        const auto before = Clock::now();
        auto event = WireJSON::decode(line);
        benchmark::DoNotOptimize(event);
        decodes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    const auto decodeSeconds = std::chrono::duration<double>(Clock::now() - decodeStart).count();
    figures.decodesPerSecond = static_cast<double>(kTimed) / decodeSeconds;
    figures.decodeMedianMicros = percentile(decodes, 0.5);
    figures.decodeP99Micros = percentile(decodes, 0.99);

    testsupport::await(ctx, controller->stop(), 30s);
    testsupport::runUntil(
        ctx, [] { return false; }, 50ms);
    return figures;
}

}  // namespace

int main() {
    const auto f = measure();
    std::printf("%-44s %14s %14s\n", "", "controller", "strict decode");
    std::printf("%-44s %14.0f %14.0f\n", "pointer moves per second", f.commandsPerSecond, f.decodesPerSecond);
    std::printf("%-44s %14.1f %14.1f\n", "line to input seam, median (us)", f.medianMicros, f.decodeMedianMicros);
    std::printf("%-44s %14.1f %14.1f\n", "line to input seam, p99 (us)", f.p99Micros, f.decodeP99Micros);
    std::printf(
        "(controller: helper output to input seam for the rate, one line at a time in process for the times;"
        " goal p99 <= 1000 us)\n");
    return f.p99Micros <= 1000.0 ? 0 : 2;
}
