/*
 * Tests the xdg-open launcher against a shell script that each test writes into its own fresh
 * temporary directory. The script records every argument verbatim on its own line in `args`,
 * optionally notes in `fd` whether a given descriptor number reached it, writes its pid to `pid`,
 * and then runs the test's `tail` command. `open` builds a browser from the script path and a
 * settle time, then drives `open(url)` to completion on `ctx`. TearDown ends any child whose pid
 * was recorded and removes the directory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/xdg/XdgOpenBrowser.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;
using quillon::platform::XdgOpenBrowser;

namespace {

// Reads the whole file into a string; a missing file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in for xdg-open, written at test time: records its arguments (one per line) and
// whether it inherited the descriptor `watchFd`, then behaves as `tail` says.
class FakeXdgOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so `dir` copies the buffer only after the call
        // has succeeded.
        char dirTemplate[] = "/tmp/quillon-xdg-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override {
        // The launcher can return when the settle time ends, before the script has written its
        // pid. Without this wait, the `sleep 600` child would outlive the test.
        if (longRunning) {
            // The stand-in writes its pid before it settles into its long wait; end it by that id.
            const auto bound = std::chrono::steady_clock::now() + 20s;
            while (!std::filesystem::exists(pidFile()) && std::chrono::steady_clock::now() < bound) {
                std::this_thread::yield();
            }
        }
        // The path is empty only when SetUp failed before `dir` was set.
        if (!pidFile().empty() && std::filesystem::exists(pidFile())) {
            const auto pid = std::stoi(readFile(pidFile()));
            // Values 0 and 1 are skipped because kill would signal the whole process group or
            // init.
            if (pid > 1) ::kill(pid, SIGTERM);
        }
        std::filesystem::remove_all(dir);
    }

    // `: >` empties `args` on each run, and printf '%s\n' writes each argument unaltered. One
    // argument `u` therefore leaves exactly "u\n" in the file.
    std::string program(const std::string& tail, int watchFd = -1) {
        const auto path = dir + "/xdg-open";
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "out='" << dir << "/args'\n"
               << ": > \"$out\"\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n";
        // /proc/$$/fd/N exists only if descriptor N is open in the script's own shell process.
        if (watchFd >= 0) {
            script << "if [ -e /proc/$$/fd/" << watchFd << " ]; then echo inherited > '" << dir
                   << "/fd'; else echo closed > '" << dir << "/fd'; fi\n";
        }
        // The pid is written under a temporary name and then renamed, so TearDown never reads a
        // half-written number.
        script << "echo $$ > '" << dir << "/pid.tmp'; mv '" << dir << "/pid.tmp' '" << dir << "/pid'\n";
        script << tail << "\n";
        script.close();
        ::chmod(path.c_str(), 0700);
        return path;
    }
    std::string pidFile() const { return dir.empty() ? "" : dir + "/pid"; }

    // The 30 s default settle outlasts every short script, so for those scripts the exit status
    // alone decides the result.
    bool open(const std::string& programPath, const std::string& url, std::chrono::nanoseconds settle = 30s) {
        XdgOpenBrowser browser(XdgOpenBrowser::Options{programPath, settle});
        return testsupport::await(ctx, browser.open(url));
    }

    asio::io_context ctx;
    std::string dir;
    bool longRunning = false;
};

TEST_F(FakeXdgOpen, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    // Carries $(...), quotes, `;`, `*` and %22. If any shell parsed it, `args` would differ or
    // /tmp/pwned would appear.
    const std::string url = "https://example.test/p?x=$(touch%20/tmp/pwned)$(reboot)&y=';touch'&z=*&w=%22";
    EXPECT_TRUE(open(program("exit 0"), url));
    EXPECT_EQ(readFile(dir + "/args"), url + "\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
}

TEST_F(FakeXdgOpen, AFailingXdgOpenIsARefusal) {
    // A non-zero exit and death by a signal both count as refusals.
    EXPECT_FALSE(open(program("exit 3"), "https://example.test/"));
    EXPECT_FALSE(open(program("kill -9 $$"), "https://example.test/"));
}

TEST_F(FakeXdgOpen, OneStillRunningAfterTheSettleTimeHasHandedTheAddressOn) {
    longRunning = true;
    // `exec` keeps the recorded pid. With a 50 ms settle, a child still running when the settle
    // ends counts as success.
    EXPECT_TRUE(open(program("exec sleep 600"), "https://example.test/", 50ms));
}

TEST_F(FakeXdgOpen, OnlyWebAddressesAreHandedOver) {
    const auto path = program("exit 0");
    // Every one of these is rejected before launch, and the absent `args` file shows that no child
    // was started. Upper-case schemes, ports, queries, fragments and IP hosts are accepted.
    for (const char* url : {"file:///etc/passwd", "-h", "--help", "javascript:alert(1)", "mailto:a@b.c",
                            "com.example.app:/cb", "https:///nohost", "relative/path", ""}) {
        EXPECT_FALSE(open(path, url)) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/args")) << "nothing was started";
    EXPECT_TRUE(XdgOpenBrowser::isWebAddress("HTTPS://Example.test:8443/p?q#f"));
    EXPECT_TRUE(XdgOpenBrowser::isWebAddress("http://127.0.0.1:5/"));
}

TEST_F(FakeXdgOpen, TheChildInheritsNoDescriptorOfOurs) {
    // Without close-on-exec, as a socket made by a library could be.
    const int fd = ::open("/dev/null", O_RDONLY);
    // A number of 3 or more keeps it clear of stdin, stdout and stderr. The script then checks
    // that same number.
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(open(program("exit 0", fd), "https://example.test/"));
    ::close(fd);
    EXPECT_EQ(readFile(dir + "/fd"), "closed\n");
}

// A missing program makes `open` return false; nothing is thrown.
TEST_F(FakeXdgOpen, AMissingProgramIsARefusal) { EXPECT_FALSE(open(dir + "/does-not-exist", "https://example.test/")); }

TEST(XdgOpenLocate, FindsOnlyAbsolutePaths) {
    const auto found = XdgOpenBrowser::locate();
    // Hosts without xdg-open find nothing, so the only check is that any path found is absolute.
    if (found) {
        EXPECT_EQ(found->front(), '/');
    }
}

}  // namespace
