// The built quillon-host binary as a user starts it: on a private X desktop, with a fresh home,
// runtime and configuration folder, and no account service, sound server or secret store behind
// it (the host must come up and go down cleanly without them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11/X11WindowListing.h"
#include "platform/x11/XcbConnection.h"
#include "support/x11/TestProcess.h"
#include "support/x11/X11Desktop.h"

namespace {

using namespace std::chrono_literals;
using quillon::testing::TestProcess;
namespace fs = std::filesystem;

const std::string kHostBinary = std::string(QUILLON_TEST_STAGE_DIR) + "/bin/quillon-host";
constexpr const char* kPanelTitle = "Quillon Mac Host";

// A fresh home for one run of the host, removed afterwards.
struct HostRunFolders {
    HostRunFolders() {
        std::string pattern = (fs::temp_directory_path() / "quillon-host-run-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        runtime = base / "runtime";
        config = base / "config";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(config);
        // Fontconfig keeps its cache for the life of the process and Qt never releases it.
        std::ofstream(base / "lsan.supp") << "leak:libfontconfig.so\n";
    }
    ~HostRunFolders() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // The environment of a host run; `extra` entries come last and win.
    std::vector<std::string> environment(const std::string& display, std::vector<std::string> extra = {}) const {
        std::vector<std::string> entries{
            "DISPLAY=" + display,
            "QT_QPA_PLATFORM=xcb",
            "HOME=" + base.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "XDG_CONFIG_HOME=" + config.string(),
            // Nothing serves these: no secret store, no sound server is started behind the test.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (base / "no-bus").string(),
            "PULSE_SERVER=unix:" + (base / "no-pulse").string(),
            "QUILLON_ACCOUNT_BASE=http://127.0.0.1:9/quillon",
            "LSAN_OPTIONS=suppressions=" + (base / "lsan.supp").string(),
        };
        for (auto& added : extra) {
            const auto name = added.substr(0, added.find('=') + 1);
            std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name); });
            entries.push_back(std::move(added));
        }
        return entries;
    }

    fs::path log(const std::string& name) const { return base / (name + ".log"); }

    fs::path base;
    fs::path runtime;
    fs::path config;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` until it holds or `bound` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The managed window of `pid` titled `title`, as the window manager lists it.
std::optional<std::uint32_t> windowOf(quillon::platform::X11WindowListing& listing, pid_t pid,
                                      const std::string& title) {
    try {
        for (const auto& window : listing.list()) {
            if (window.owningApplication && window.owningApplication->pid == pid && window.title == title) {
                return window.windowID;
            }
        }
    } catch (const std::exception&) {
        // The window manager has not published its list yet.
    }
    return std::nullopt;
}

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void closeWindow(xcb_connection_t* connection, std::uint32_t window) {
    auto atom = [connection](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

struct HostOnDesktop {
    // `extra`: environment entries of the host's run beside the usual ones.
    explicit HostOnDesktop(std::vector<std::string> extra = {})
        : connection(quillon::platform::XcbConnection::open(desktop.display())),
          listing(connection),
          host(kHostBinary, {},
               TestProcess::Options{false, false, folders.environment(desktop.display(), std::move(extra)),
                                    folders.log("host").string()}) {}

    std::optional<std::uint32_t> panel() { return windowOf(listing, host.pid(), kPanelTitle); }

    // Runs the host's binary once more as the desktop's scheme handler would; its exit status.
    int deliverReturn(const std::string& url, const std::string& logName) {
        TestProcess second(kHostBinary, {url},
                           TestProcess::Options{false, false, folders.environment(desktop.display()),
                                                folders.log(logName).string()});
        return second.wait(60s).value_or(-1);
    }

    quillon::testing::X11Desktop desktop;
    HostRunFolders folders;
    std::shared_ptr<quillon::platform::XcbConnection> connection;
    quillon::platform::X11WindowListing listing;
    TestProcess host;
};

TEST(HostProcess, StartsWithItsPanelAppliesTheLoginDefaultAndEndsOnSigterm) {
    HostOnDesktop run;
    ASSERT_TRUE(eventually([&] { return run.panel().has_value(); }, 90s))
        << "no panel window appeared; host log:\n" << readFile(run.folders.log("host"));

    // The first launch registers the autostart entry and records that the default was applied.
    const auto entry = run.folders.config / "autostart" / "dev.brenvik.quillon.host.desktop";
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(readFile(entry).find("Exec=" + fs::canonical(kHostBinary).string()), std::string::npos)
        << readFile(entry);
    const auto settings = nlohmann::json::parse(readFile(run.folders.config / "quillon" / "settings.json"));
    EXPECT_EQ(settings.value("loginItemDefaultApplied", false), true);

    // The sign-in return socket serves: a second invocation reaches this instance, which has no
    // sign-in waiting.
    EXPECT_TRUE(fs::exists(run.folders.runtime / "quillon" / "web-auth.sock"));
    EXPECT_EQ(run.deliverReturn("com.example.app:/oauth2redirect?code=1", "second"), 1);
    EXPECT_NE(readFile(run.folders.log("second")).find("no sign-in is waiting"), std::string::npos)
        << readFile(run.folders.log("second"));

    ASSERT_EQ(::kill(run.host.pid(), SIGTERM), 0);
    const auto status = run.host.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the host did not end after SIGTERM";
    EXPECT_EQ(*status, 0) << readFile(run.folders.log("host"));
    EXPECT_FALSE(fs::exists(run.folders.runtime / "quillon" / "web-auth.sock"));
}

// Openbox shows no tray, so the panel is the way in and closing it quits the host.
TEST(HostProcess, ClosingThePanelWithoutATrayQuits) {
    HostOnDesktop run;
    std::optional<std::uint32_t> panel;
    ASSERT_TRUE(eventually([&] { return (panel = run.panel()).has_value(); }, 90s))
        << "no panel window appeared; host log:\n" << readFile(run.folders.log("host"));
    closeWindow(run.connection->get(), *panel);
    const auto status = run.host.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the host did not end when its panel closed";
    EXPECT_EQ(*status, 0) << readFile(run.folders.log("host"));
}

// The test desktop offers every extension, as XWayland does; the session's environment is what
// tells the host that it runs under Wayland.
TEST(HostProcess, InAWaylandSessionScreenRecordingIsRefusedForWantOfAnX11Session) {
    HostOnDesktop run({"WAYLAND_DISPLAY=wayland-0"});
    ASSERT_TRUE(eventually([&] { return run.panel().has_value(); }, 90s)) << "no panel window appeared; host log:\n"
                                                                          << readFile(run.folders.log("host"));
    const std::string refusal = "screen capture refused: 画面の共有にはX11セッションが必要です。";
    EXPECT_TRUE(eventually([&] { return readFile(run.folders.log("host")).find(refusal) != std::string::npos; }, 30s))
        << readFile(run.folders.log("host"));
    ASSERT_EQ(::kill(run.host.pid(), SIGTERM), 0);
    EXPECT_EQ(run.host.wait(60s), std::optional<int>(0)) << readFile(run.folders.log("host"));
}

// A start outside a desktop ends with the host's own reason, not with Qt's abort.
TEST(HostProcess, WithoutAnX11DisplayTheStartEndsSayingWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> display;  // none: unset
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt, "DISPLAY is not set"},
        {"empty", std::string(), "DISPLAY is not set"},
        {"unreachable", std::string(":4093"), "cannot connect to the X display :4093"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRunFolders folders;
        auto environment = folders.environment(c.display.value_or(""));
        if (!c.display) std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("DISPLAY="); });
        TestProcess host(kHostBinary, {}, TestProcess::Options{false, false, environment, folders.log("host").string()});
        EXPECT_EQ(host.wait(60s), std::optional<int>(1)) << readFile(folders.log("host"));
        EXPECT_NE(readFile(folders.log("host")).find("Quillon host needs an X11 display: " + c.reason), std::string::npos)
            << readFile(folders.log("host"));
    }
}

// A socket left behind by a host that is gone does not stop the next one: it serves in its place.
TEST(HostProcess, AStaleReturnSocketIsReplaced) {
    quillon::testing::X11Desktop desktop;
    HostRunFolders folders;
    const auto socketPath = folders.runtime / "quillon" / "web-auth.sock";
    fs::create_directories(socketPath.parent_path());
    fs::permissions(socketPath.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    {
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(left);
    }
    ASSERT_TRUE(fs::is_socket(socketPath));

    TestProcess host(kHostBinary, {},
                     TestProcess::Options{false, false, folders.environment(desktop.display()),
                                          folders.log("host").string()});
    auto connection = quillon::platform::XcbConnection::open(desktop.display());
    quillon::platform::X11WindowListing listing(connection);
    ASSERT_TRUE(eventually([&] { return windowOf(listing, host.pid(), kPanelTitle).has_value(); }, 90s))
        << "no panel window appeared; host log:\n" << readFile(folders.log("host"));
    TestProcess second(kHostBinary, {"com.example.app:/oauth2redirect?code=1"},
                       TestProcess::Options{false, false, folders.environment(desktop.display()),
                                            folders.log("second").string()});
    EXPECT_EQ(second.wait(60s), std::optional<int>(1));
    EXPECT_NE(readFile(folders.log("second")).find("no sign-in is waiting"), std::string::npos)
        << "the new host does not serve the socket: " << readFile(folders.log("second"));
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.wait(60s), std::optional<int>(0)) << readFile(folders.log("host"));
}

// The processes waiting for the lock on `file`, as the kernel lists them.
std::vector<pid_t> lockWaiters(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::vector<pid_t> waiters;
    std::istringstream locks(readFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, pid, where;
        fields >> number >> arrow;
        if (arrow != "->") continue;
        fields >> kind >> advisory >> mode >> pid >> where;
        if (where == id) waiters.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return waiters;
}

// What each descriptor of `pid` refers to.
std::map<int, std::string> openFiles(pid_t pid) {
    std::map<int, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
        std::error_code unreadable;
        const auto target = fs::read_symlink(entry.path(), unreadable);
        if (!unreadable) files[std::stoi(entry.path().filename().string())] = target.string();
    }
    return files;
}

// A start that waits for the lock and is ended meanwhile (by the desktop, the user, or killed
// outright) leaves nothing waiting on the lock, and a reader of its output sees it end with it.
TEST(HostProcess, AStartEndedWhileItWaitsForTheLockLeavesNothingBehind) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        HostRunFolders folders;
        const auto directory = folders.runtime / "quillon";
        fs::create_directories(directory);
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
        const auto lockFile = directory / "web-auth.sock.lock";
        const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

        TestProcess start(
            kHostBinary, {},
            TestProcess::Options{false, true, folders.environment(":4093"), folders.log("start").string()});
        std::vector<pid_t> waiters;
        ASSERT_TRUE(eventually([&] { return !(waiters = lockWaiters(lockFile)).empty(); }, 60s))
            << "the start does not wait for the lock; its log:\n"
            << readFile(folders.log("start"));
        std::vector<int> waiting;
        for (const pid_t waiter : waiters) {
            waiting.push_back(static_cast<int>(::syscall(SYS_pidfd_open, waiter, 0)));
            const auto held = openFiles(waiter);
            const auto own = openFiles(start.pid());
            for (const int stream : {0, 1, 2}) {
                ASSERT_TRUE(own.contains(stream));
                EXPECT_FALSE(std::any_of(held.begin(), held.end(),
                                         [&](const auto& entry) { return entry.second == own.at(stream); }))
                    << "a process waiting for the lock holds the start's stream " << stream << ": " << own.at(stream);
            }
        }

        ASSERT_EQ(::kill(start.pid(), signal), 0);
        // The output ends with the start, while the lock is still held: nothing of the start's
        // lives on with it.
        pollfd output{start.output(), POLLIN, 0};
        char byte = 0;
        ASSERT_EQ(::poll(&output, 1, 20000), 1) << "the start's output did not end with it";
        EXPECT_EQ(::read(start.output(), &byte, 1), 0) << "the start wrote to its output";
        EXPECT_EQ(start.wait(60s), std::optional<int>(128 + signal));
        for (const int pidfd : waiting) {
            if (pidfd < 0) continue;  // already gone
            pollfd ended{pidfd, POLLIN, 0};
            EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "a process that waited for the lock outlived the start";
            ::close(pidfd);
        }
        EXPECT_TRUE(lockWaiters(lockFile).empty()) << "the lock is still waited for";
        ::close(lock);
    }
}

TEST(HostProcess, AnUnusableAccountAddressStopsTheStartWithTheConfigurationMessage) {
    HostRunFolders folders;
    TestProcess host(kHostBinary, {},
                     TestProcess::Options{false, false,
                                          folders.environment("", {"QT_QPA_PLATFORM=offscreen",
                                                                   "QUILLON_ACCOUNT_BASE=ftp://x"}),
                                          folders.log("host").string()});
    const auto status = host.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(readFile(folders.log("host")).find("ログイン基盤の設定が不正です: "), std::string::npos)
        << readFile(folders.log("host"));
}

TEST(HostProcess, ASignInReturnWithoutARunningHostSaysSo) {
    HostRunFolders folders;
    TestProcess second(kHostBinary, {"com.example.app:/oauth2redirect?code=1"},
                       TestProcess::Options{false, false, folders.environment(""), folders.log("second").string()});
    EXPECT_EQ(second.wait(60s), std::optional<int>(1));
    EXPECT_NE(readFile(folders.log("second")).find("not running"), std::string::npos)
        << readFile(folders.log("second"));
}

}  // namespace
