// A viewer's pointer command through HostInput on a private Xvfb + openbox desktop, beside a
// bare XTEST motion of the same points, in one run:
//   - host: HostInput::execute of a "pointer" "move" (frontmost application, window list,
//     hit test, then the XTEST motion through the input queue);
//   - bare: xcb_test_fake_input of the same point on the same connection.
// Each is timed until its XTEST request has been sent, and again until the server has handled
// it (one more round trip, GetInputFocus, on both sides). The moves alternate between the two
// sides so that both see the same load.
//
//   x11input_bench [moves]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <xcb/xtest.h>

#include "common/Percentile.h"
#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/session/ControlCommand.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11InputSystem.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x11/XcbReply.h"
#include "runtime/Asio.h"
#include "support/x11/X11Desktop.h"
#include "support/x11/X11TestClient.h"

namespace {

using quillon::bench::percentile;
using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* name, const std::vector<double>& us) {
    std::printf("%-40s moves %6zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", name, us.size(),
                percentile(us, 0.5), percentile(us, 0.99), *std::max_element(us.begin(), us.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::atoi(argv[1]) : 10000;
    quillon::testing::X11Desktop desktop;
    quillon::testing::X11TestClient client(desktop.display());
    constexpr int kX = 200, kY = 150, kWidth = 800, kHeight = 600;
    const auto window = client.open("target", "Target", kX, kY, kWidth, kHeight, "#336699");
    client.open("other", "Other", 1100, 150, 500, 400, "#996633");
    const auto g = client.geometry("target");
    const quillon::DisplayRect frame{g["x"].get<double>(), g["y"].get<double>(), g["width"].get<double>(),
                                     g["height"].get<double>()};

    auto connection = quillon::platform::XcbConnection::open(desktop.display());
    auto system = quillon::platform::X11InputSystem::create(connection);
    auto& poster = static_cast<quillon::platform::X11EventPoster&>(*system.events);
    quillon::HostInput input(system);
    input.setRecordRejection([](const quillon::InputRejection& r) { std::fprintf(stderr, "%s\n", r.line().c_str()); });
    {
        asio::io_context io;
        bool selected = false;
        asio::co_spawn(io, input.select(quillon::InputTarget{"target", client.pid(), "Target", frame, window}),
                       [&](std::exception_ptr e) {
                           if (e) std::rethrow_exception(e);
                           selected = true;
                       });
        io.run();
        if (!selected) return 1;
    }

    std::mt19937 random(42);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::vector<std::pair<double, double>> points(static_cast<std::size_t>(moves));
    for (auto& p : points) p = {fraction(random), fraction(random)};

    xcb_connection_t* c = connection->get();
    const auto roundTrip = [c] {
        quillon::platform::waitReply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
    };
    std::vector<double> host, hostHandled, bare, bareHandled;
    for (auto* v : {&host, &hostHandled, &bare, &bareHandled}) v->reserve(points.size());
    int refused = 0;
    for (const auto& [x, y] : points) {
        const quillon::ControlCommand command(
            nlohmann::json{{"type", "pointer"}, {"action", "move"}, {"x", x}, {"y", y}});
        auto start = Clock::now();
        try {
            input.execute(command);
        } catch (const quillon::HostFailure& f) {
            std::fprintf(stderr, "refused: %s %s\n", f.code().c_str(), f.diagnosticDetail().c_str());
            ++refused;
        }
        poster.sent(std::chrono::seconds(5));
        host.push_back(microseconds(Clock::now() - start));
        roundTrip();
        hostHandled.push_back(microseconds(Clock::now() - start));

        const auto px = static_cast<std::int16_t>(frame.x + x * (frame.width - 1));
        const auto py = static_cast<std::int16_t>(frame.y + y * (frame.height - 1));
        start = Clock::now();
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection->root(), px, py, 0);
        xcb_flush(c);
        bare.push_back(microseconds(Clock::now() - start));
        roundTrip();
        bareHandled.push_back(microseconds(Clock::now() - start));
    }

    // A refusal is timed all the same: the checks ran. (The window manager leaves
    // _NET_ACTIVE_WINDOW empty for a moment now and then, which refuses one move in many
    // thousands with FOREGROUND_DENIED.)
    std::printf("pointer moves over a %dx%d window on %s (%d refused)\n", kWidth, kHeight, desktop.display().c_str(),
                refused);
    report("HostInput pointer move -> XTEST sent", host);
    report("bare xcb_test_fake_input -> sent", bare);
    report("HostInput pointer move -> XTEST handled", hostHandled);
    report("bare xcb_test_fake_input -> handled", bareHandled);
    return 0;
}
