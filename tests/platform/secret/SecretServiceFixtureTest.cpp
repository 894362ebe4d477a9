// The test keyring's daemons end with the test process that started them, even when CTest
// kills it at its time limit, so a hung case leaves nothing running behind it.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/secret/SecretServiceFixture.h"

namespace {

// True when `pid` is on its way out: a zombie, or a SIGKILL queued for it (a killed process
// keeps that mark until it is reaped). Read from /proc, since a daemon still running would
// never end a wait for it.
bool dying(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        if (line.rfind("ShdPnd:", 0) == 0) {
            const auto pending = std::stoull(line.substr(7), nullptr, 16);
            return (pending >> (SIGKILL - 1)) & 1;
        }
    }
    return false;
}

TEST(SecretServiceFixtureLifetime, ADaemonOfAKilledTestProcessDiesWithIt) {
    // The daemons, orphaned by the kill, become this process's children, so this process can
    // see them end, and reap them whatever happens.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t testProcess = ::fork();
    ASSERT_GE(testProcess, 0);
    if (testProcess == 0) {
        // Stands for a test process: the fixture up on its main thread, then waiting until killed.
        ::close(report[0]);
        try {
            fakes::SecretServiceFixture fixture;
            fixture.start();
            const std::array<pid_t, 2> pids{fixture.busPid(), fixture.keyringPid()};
            const std::string reported =
                std::string(reinterpret_cast<const char*>(pids.data()), sizeof pids) + fixture.directory();
            if (::write(report[1], reported.data(), reported.size()) != static_cast<ssize_t>(reported.size())) {
                ::_exit(2);
            }
            for (;;) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(report[1]);
    // The child writes once, well under PIPE_BUF, so one read brings all of it; a child that
    // failed closes the pipe and the read brings nothing.
    std::array<char, 4096> buffer{};
    const auto got = ::read(report[0], buffer.data(), buffer.size());
    ::close(report[0]);
    std::array<pid_t, 2> daemons{};

    ::kill(testProcess, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(testProcess, &status, 0), testProcess);
    ASSERT_GT(got, static_cast<ssize_t>(sizeof daemons)) << "the fixture did not start";
    std::memcpy(daemons.data(), buffer.data(), sizeof daemons);
    // What the killed process could not remove.
    std::error_code ignored;
    std::filesystem::remove_all(std::string(buffer.data() + sizeof daemons, buffer.data() + got), ignored);

    // The kernel signals a dead process's children while it exits, so once it is reaped they
    // have their kill.
    for (const pid_t daemon : daemons) {
        ASSERT_GT(daemon, 0);
        const bool killed = dying(daemon);
        EXPECT_TRUE(killed) << "daemon " << daemon << " outlived the test process";
        if (!killed) ::kill(daemon, SIGKILL);
        int daemonStatus = 0;
        ASSERT_EQ(::waitpid(daemon, &daemonStatus, 0), daemon);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(daemonStatus) && WTERMSIG(daemonStatus) == SIGKILL) << "daemon " << daemon;
        }
    }
}

}  // namespace
