// The host built in this process as main() builds it: on a private X desktop, with a fresh home,
// runtime and configuration folder, and no account service, sound server or secret store behind
// it. Here the moments between a signal's arrival and the event loop's reading of it can be held
// still, which a separate host process never allows.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <QApplication>

#include "app/AppServices.h"
#include "app/HostApplication.h"
#include "app/MainExecutor.h"
#include "app/RunningHost.h"
#include "app/TerminationSignals.h"
#include "platform/xdg/InstanceLock.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/ResourcePaths.h"
#include "support/x11/X11Desktop.h"

namespace {

namespace fs = std::filesystem;
using quillon::app::AppServices;
using quillon::app::HostApplication;
using quillon::app::MainExecutor;
using quillon::app::RunningHost;
using quillon::app::TerminationSignals;
using quillon::platform::InstanceLock;
using quillon::platform::SchemeCallbackServer;

// A fresh home, runtime and configuration folder for the host, made this process's environment
// (the host reads it through getenv), and removed afterwards.
struct HostApplicationHome {
    explicit HostApplicationHome(const std::string& display) {
        std::string pattern = (fs::temp_directory_path() / "quillon-host-application-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        const fs::path runtime = base / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(base / "config");
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        // Nothing serves these: no secret store, no sound server, no account service.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (base / "no-bus").string()).c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (base / "no-pulse").string()).c_str(), 1);
        ::setenv("QUILLON_ACCOUNT_BASE", "http://127.0.0.1:9/quillon", 1);
        // The host's catalogs and guides, where an installed host finds them beside its binary.
        runtime::ResourcePaths::overridePrefix(QUILLON_TEST_STAGE_DIR);
    }
    ~HostApplicationHome() {
        runtime::ResourcePaths::overridePrefix({});
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    fs::path base;
};

// Sends `message` to the socket as a later start does and ends its sending side; the
// connection, or -1.
int askHost(const std::string& path, const std::string& message) {
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const std::string line = message + "\n";
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(connection, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(connection);
        return -1;
    }
    ::shutdown(connection, SHUT_WR);
    // Only against a hang: the host answers from its I/O thread, whatever its event loop does.
    timeval bound{30, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    return connection;
}

// A start that asks for the panel between the signal's arrival and the event loop's reading of it
// would be told "shown" and end, and then the host quits too: nobody is left. The host must answer
// as ending from the signal's arrival on, and then end cleanly.
TEST(HostApplicationTest, AStartAskingRightAfterATerminationSignalIsToldTheHostIsEnding) {
    quillon::testing::X11Desktop desktop;
    HostApplicationHome home(desktop.display());
    const auto socket = SchemeCallbackServer::defaultSocketPath();
    ASSERT_TRUE(socket.has_value());
    InstanceLock::ensureDirectory(*socket);
    auto lock = InstanceLock::tryTake(*socket);
    ASSERT_TRUE(lock.has_value());
    ASSERT_EQ(HostApplication::x11DisplayProblem(), std::nullopt);

    static int argc = 1;
    static char name[] = "quillon-host";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    MainExecutor mainExecutor;
    AppServices services;
    int asked = -1;
    int status = -1;
    {
        HostApplication host(application, services, mainExecutor.executor(), &*lock);
        TerminationSignals signals([&host] { host.quit(); });

        ASSERT_EQ(::raise(SIGTERM), 0);
        // The event loop has not run: only the signal handler knows of the end.
        ASSERT_TRUE(TerminationSignals::pending());
        asked = askHost(*socket, RunningHost::showPanelRequest);
        ASSERT_NE(asked, -1) << "the host does not serve its socket";
        char reply[2] = {};
        ASSERT_EQ(::recv(asked, reply, sizeof reply, MSG_WAITALL), 2);
        EXPECT_EQ(std::string(reply, 2), "2\n") << "a host that was sent SIGTERM took a request for its panel";

        // The loop reads the signal and runs the quit, as the menu's quit does.
        status = host.run();
    }
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(TerminationSignals::pending());
    // The start held meanwhile is let go once the host has ended, to take its place.
    char more = 0;
    EXPECT_EQ(::recv(asked, &more, 1, 0), 0) << "the held request was not let go";
    ::close(asked);
    ASSERT_TRUE(services.finish(HostApplication::kQuitBound));
    mainExecutor.drain();
}

}  // namespace
