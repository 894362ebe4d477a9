// How soon the viewer sees a window it picked, and a keyframe it asked for, measured on the
// staged host from the outside:
//   - the staged quillon-host from a private install, admitted from a seeded keyring (private
//     bus), the fake registry, its own sound server, and the fake transport helper in the
//     host's libexec place; the helper announces media ports of this program's own, so every
//     RTP packet is stamped as it arrives;
//   - two windows of two applications (so every selection brings another application to the
//     front), 1280x720, one repainting itself 60 times a second, one still; the viewer asks
//     for "smooth" (60 frames a second) and then picks them in turn;
//   - `select_window` -> the first video RTP packet of the new stream (a new SSRC), and
//     `keyframe_requested` -> the first packet of the keyframe that answers it (its SPS), from
//     the moment the helper wrote the line to the host (its note after the write);
//   - the selection's steps from the host's own debug lines ("Selection" category): the old
//     picture released, the window listed, raised and targeted, the capture made (the encoder
//     open) and started; the first picture is what follows until the first packet.
//
//   selection_bench [selections [rounds [other host binary ...]]]
//       (default 90 and 1; a keyframe is asked for after every third selection). Other builds
//       of the host take turns with the staged one in every round, so they meet the same load.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Percentile.h"
#include "support/media/RtpReceiver.h"
#include "system/SystemHost.h"

namespace {

using quillon::bench::percentile;
using namespace std::chrono_literals;
using quillon::systemtest::HostHome;
using quillon::systemtest::HostPrefix;
using quillon::systemtest::Viewer;
using quillon::testing::FakeTransport;
using quillon::testing::FakeTransportScript;
using quillon::testing::RtpReceiver;
using quillon::testing::TestProcess;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

constexpr int kLines = 400;
constexpr double kFrameMs = 1000.0 / 60;

// Every video packet as it arrives: when, which stream, and whether it opens a keyframe.
class VideoPackets {
public:
    struct Arrival {
        Clock::time_point at;
        std::uint32_t ssrc = 0;
        bool sps = false;
    };

    VideoPackets() : thread_([this] { receive(); }) {}
    ~VideoPackets() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return receiver_.port(); }

    // The first packet after `from` that `fits`, waiting at most `bound`.
    template <class Fits>
    std::optional<Arrival> first(Clock::time_point from, Fits fits, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        std::optional<Arrival> found;
        arrived_.wait_for(lock, bound, [&] {
            for (auto it = arrivals_.rbegin(); it != arrivals_.rend() && it->at > from; ++it) {
                if (fits(*it)) found = *it;
            }
            return found.has_value();
        });
        return found;
    }

private:
    // A parameter set opens the keyframe: alone, in an aggregation packet, or as a fragment.
    static bool opensWithSPS(const std::vector<std::uint8_t>& payload) {
        if (payload.empty()) return false;
        const int type = payload[0] & 0x1F;
        if (type == 7) return true;
        if (type == 24 && payload.size() > 3) return (payload[3] & 0x1F) == 7;
        if (type == 28 && payload.size() > 1) return (payload[1] & 0x80) != 0 && (payload[1] & 0x1F) == 7;
        return false;
    }

    void receive() {
        while (!stop_) {
            auto packet = receiver_.receive(20ms);
            if (!packet) continue;
            Arrival arrival{Clock::now(), packet->ssrc, opensWithSPS(packet->payload)};
            std::lock_guard lock(mutex_);
            arrivals_.push_back(arrival);
            arrived_.notify_all();
        }
    }

    RtpReceiver receiver_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void printSummary(const char* what, const std::vector<double>& values) {
    std::printf("  %-34s n %3zu  median %7.1f  p90 %7.1f  p95 %7.1f  max %7.1f ms\n", what, values.size(),
                percentile(values, 0.5), percentile(values, 0.9), percentile(values, 0.95),
                values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

// The host's "Selection" debug lines, in order: wall time of each and its text.
std::vector<std::pair<Wall::time_point, std::string>> selectionSteps(const std::string& log) {
    std::vector<std::pair<Wall::time_point, std::string>> steps;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto tag = line.find("/Selection] ");
        if (tag == std::string::npos || line.size() < 23) continue;
        std::tm tm{};
        std::istringstream stamp(line.substr(0, 19));
        stamp >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
        if (stamp.fail()) continue;
        const auto seconds = Wall::from_time_t(::timelocal(&tm));
        const auto millis = std::chrono::milliseconds(std::stoi(line.substr(20, 3)));
        steps.emplace_back(seconds + millis, line.substr(tag + 12));
    }
    return steps;
}

struct Stamped {
    Clock::time_point written;  // the helper wrote the line
    Wall::time_point writtenWall;
    std::optional<Clock::time_point> answered;
};

class Bench {
public:
    // `binary`: another build of the host to run in the staged one's place; empty for the staged.
    Bench(const std::string& display, fakes::SecretServiceFixture& keyring,
          quillon::testing::PulseServerFixture& pulse, fakes::FakeRegistry& registry, const std::string& binary)
        : viewer_(fake_, 1, "s-") {
        if (!binary.empty()) {
            std::filesystem::remove(prefix_.binary());
            HostPrefix::place(binary, prefix_.binary());
        }
        FakeTransportScript script;
        script.lifetime(1800s).timeout(600s);
        script.writeEvent({{"type", "status"}, {"state", "registered"}})
            .writeEvent({{"type", "media_ready"}, {"videoPort", video_.port()}, {"audioPort", audio_.port()}})
            .writeEvent({{"type", "status"}, {"state", "connected"}});
        for (int n = 1; n <= kLines; ++n) {
            script.writeSignalled("s-" + std::to_string(n)).note("w-" + std::to_string(n));
        }
        fake_.setScript(script);
        host_ = std::make_unique<TestProcess>(
            prefix_.binary().string(), std::vector<std::string>{},
            TestProcess::Options{false, false,
                                 quillon::systemtest::hostEnvironment(display, home_, keyring.busAddress(),
                                                                      pulse.server(), registry, fake_),
                                 home_.log("host").string()});
        if (!FakeTransport::waitUntil([&] { return fake_.runCount() >= 1 && !fake_.stdinLines(1).empty(); }, 60s)) {
            fail("the host did not listen");
        }
    }

    ~Bench() {
        if (host_) {
            ::kill(host_->pid(), SIGTERM);
            host_->wait(60s);
        }
    }

    [[noreturn]] void fail(const std::string& what) {
        std::fprintf(stderr, "selection_bench: %s; host log:\n%s\n", what.c_str(), hostLog().c_str());
        std::exit(1);
    }

    std::string hostLog() const { return quillon::systemtest::readFile(home_.log("host")); }

    // A command; waits for the helper to have written it, and for its answer.
    std::int64_t command(nlohmann::json message, Stamped* stamped = nullptr) {
        const auto id = viewer_.command(std::move(message));
        const auto at = written();
        if (stamped) *stamped = at;
        return id;
    }

    std::string outcome(std::int64_t id) { return viewer_.outcome(id); }
    std::optional<std::string> windowID(const std::string& title) { return viewer_.windowID(title); }

    Stamped keyframeRequest() {
        viewer_.event({{"type", "keyframe_requested"}});
        return written();
    }

    VideoPackets& video() { return video_; }

private:
    // The helper notes each line right after writing it; looked at every 100 µs.
    Stamped written() {
        const auto name = "w-" + std::to_string(++lines_);
        const auto bound = Clock::now() + 30s;
        while (!fake_.noted(name)) {
            if (Clock::now() > bound) fail("the helper never wrote line " + std::to_string(lines_));
            std::this_thread::sleep_for(100us);
        }
        return {Clock::now(), Wall::now(), std::nullopt};
    }

    FakeTransport fake_;
    HostPrefix prefix_;
    HostHome home_;
    VideoPackets video_;
    RtpReceiver audio_;
    Viewer viewer_;
    std::unique_ptr<TestProcess> host_;
    int lines_ = 0;
};

// What one host gave over its selections.
struct Measured {
    std::vector<double> toFirstPacket, toKeyframe;
    std::map<std::string, std::vector<double>> phases;

    void add(const Measured& other) {
        toFirstPacket.insert(toFirstPacket.end(), other.toFirstPacket.begin(), other.toFirstPacket.end());
        toKeyframe.insert(toKeyframe.end(), other.toKeyframe.begin(), other.toKeyframe.end());
        for (const auto& [name, values] : other.phases) {
            phases[name].insert(phases[name].end(), values.begin(), values.end());
        }
    }
};

Measured selectInTurn(Bench& bench, int selections) {
    if (!bench.outcome(bench.command({{"type", "list_windows"}})).empty()) bench.fail("the listing failed");
    std::vector<std::string> ids;
    for (const auto* title : {"Moving Window", "Still Window"}) {
        const auto id = bench.windowID(title);
        if (!id) bench.fail(std::string("the window ") + title + " was not listed");
        ids.push_back(*id);
    }
    if (const auto refused = bench.outcome(bench.command({{"type", "quality"}, {"quality", "smooth"}}));
        !refused.empty()) {
        bench.fail("the quality was refused: " + refused);
    }

    Measured measured;
    std::vector<Wall::time_point> selectionWritten;
    std::vector<Clock::time_point> firstPacket, written;
    std::set<std::uint32_t> seen;
    for (int n = 0; n < selections; ++n) {
        const bool movingWindow = n % 2 == 0;
        Stamped select;
        const auto id = bench.command({{"type", "select_window"}, {"windowId", ids[movingWindow ? 0 : 1]}}, &select);
        const auto first = bench.video().first(
            select.written, [&](const VideoPackets::Arrival& a) { return !seen.contains(a.ssrc); }, 10s);
        if (const auto refused = bench.outcome(id); !refused.empty()) bench.fail("selection refused: " + refused);
        if (!first) bench.fail("no video after selection " + std::to_string(n + 1));
        seen.insert(first->ssrc);
        measured.toFirstPacket.push_back(ms(first->at - select.written));
        selectionWritten.push_back(select.writtenWall);
        firstPacket.push_back(first->at);
        written.push_back(select.written);

        // Every third selection of the moving window, with its stream running, a keyframe.
        if (movingWindow && n % 3 == 0) {
            std::this_thread::sleep_for(300ms);
            const auto request = bench.keyframeRequest();
            const auto key = bench.video().first(
                request.written, [&](const VideoPackets::Arrival& a) { return a.ssrc == first->ssrc && a.sps; },
                5s);
            if (!key) bench.fail("no keyframe after request " + std::to_string(measured.toKeyframe.size() + 1));
            measured.toKeyframe.push_back(ms(key->at - request.written));
        }
    }

    // The host's steps, matched to the selections in order.
    const auto steps = selectionSteps(bench.hostLog());
    std::size_t next = 0;
    for (std::size_t s = 0; s < selectionWritten.size(); ++s) {
        auto previous = selectionWritten[s];
        const auto end = s + 1 < selectionWritten.size() ? selectionWritten[s + 1] : Wall::time_point::max();
        for (; next < steps.size() && steps[next].first < end; ++next) {
            if (steps[next].first + 1ms < selectionWritten[s]) continue;
            measured.phases[steps[next].second].push_back(
                std::chrono::duration<double, std::milli>(steps[next].first - previous).count());
            previous = steps[next].first;
        }
        const auto firstWall =
            selectionWritten[s] + std::chrono::duration_cast<Wall::duration>(firstPacket[s] - written[s]);
        measured.phases["(first video RTP)"].push_back(
            std::chrono::duration<double, std::milli>(firstWall - previous).count());
    }
    return measured;
}

void print(const std::string& host, const Measured& m) {
    std::printf("%s\n", host.c_str());
    printSummary("select_window -> first video RTP", m.toFirstPacket);
    std::printf("  steps inside the host (from its debug lines, ms resolution; each from the one before):\n");
    for (const auto* name : {"previous picture released", "window listed", "window raised and targeted",
                             "capture made", "capture started", "(first video RTP)"}) {
        const auto found = m.phases.find(name);
        if (found != m.phases.end()) printSummary((std::string("  ") + name).c_str(), found->second);
    }
    printSummary("keyframe_requested -> its SPS", m.toKeyframe);
    const auto within = [&](double bound) {
        return std::count_if(m.toKeyframe.begin(), m.toKeyframe.end(), [&](double v) { return v <= bound; });
    };
    std::printf("  keyframes within one frame interval (%.1f ms): %td of %zu, within two: %td\n", kFrameMs,
                within(kFrameMs), m.toKeyframe.size(), within(2 * kFrameMs));
    std::printf("  targets: select_window -> first RTP p95 <= 200 ms: %s; keyframe p95 <= %.1f ms: %s\n",
                percentile(m.toFirstPacket, 0.95) <= 200 ? "met" : "NOT met", 2 * kFrameMs,
                percentile(m.toKeyframe, 0.95) <= 2 * kFrameMs ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const int selections = argc >= 2 ? std::atoi(argv[1]) : 90;
    const int rounds = argc >= 3 ? std::atoi(argv[2]) : 1;
    if (selections <= 0 || rounds <= 0 || selections * 2 + 10 > kLines) return 2;
    // The staged host, then any other builds named, in turn in every round.
    std::vector<std::string> hosts{""};
    for (int i = 3; i < argc; ++i) hosts.emplace_back(argv[i]);
    try {
        // The keyring first: GLib keeps this process's first session-bus connection.
        fakes::SecretServiceFixture keyring;
        keyring.start();
        quillon::testing::X11Desktop desktop({2560, 1440, true});
        quillon::testing::X11TestClient moving(desktop.display());
        quillon::testing::X11TestClient still(desktop.display());
        quillon::testing::PulseServerFixture pulse;
        pulse.start();
        fakes::FakeRegistry registry{"quillon", "/quillon/v1"};
        quillon::systemtest::seedAdmitted(registry);
        moving.open("moving", "Moving Window", 60, 60, 1280, 720, "#3060a0");
        moving.request({{"cmd", "animate"}, {"name", "moving"}, {"fps", 60}});
        still.open("still", "Still Window", 700, 500, 1280, 720, "#a06030");

        std::vector<Measured> all(hosts.size());
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t h = 0; h < hosts.size(); ++h) {
                Bench bench(desktop.display(), keyring, pulse, registry, hosts[h]);
                all[h].add(selectInTurn(bench, selections));
            }
        }
        std::printf("%d rounds of %d selections alternating between two 1280x720 windows of two applications (one "
                    "repainting 60 times a second), profile \"smooth\"\n",
                    rounds, selections);
        for (std::size_t h = 0; h < hosts.size(); ++h) print(hosts[h].empty() ? "staged host" : hosts[h], all[h]);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "selection_bench: %s\n", error.what());
        return 1;
    }
}
