#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/xdg/InstanceLock.h"
#include "platform/xdg/SchemeCallbackClient.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/IoThread.h"

using namespace std::chrono_literals;
using quillon::platform::InstanceLock;
using quillon::platform::InstanceLockWait;
using quillon::platform::SchemeCallbackClient;
using quillon::platform::SchemeCallbackServer;

namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/quillon-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        root = dirTemplate;
        path = root + "/quillon/web-auth.sock";
        InstanceLock::ensureDirectory(path);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static auto soon() { return std::chrono::steady_clock::now() + 20s; }

    std::string root;
    std::string path;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndADeadHoldersLockIsFree) {
    auto first = InstanceLock::tryTake(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(InstanceLock::tryTake(path).has_value());
    {
        // A handle shared with the server holds the lock as long as the holder's own does.
        auto shared = first->share();
        first->release();
        EXPECT_FALSE(InstanceLock::tryTake(path).has_value()) << "the shared handle let the lock go";
    }
    EXPECT_TRUE(InstanceLock::tryTake(path).has_value()) << "the lock outlived both handles";

    // A holder killed outright leaves no lock behind.
    const std::string lockFile = InstanceLock::pathFor(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only calls that are safe after fork.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        const char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 1);
    EXPECT_FALSE(InstanceLock::tryTake(path).has_value());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(InstanceLock::tryTake(path).has_value());
}

TEST_F(InstanceLockTest, AWaitTakesTheLockOnceItsHolderLetsItGo) {
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    InstanceLockWait wait(path);
    EXPECT_EQ(wait.waitUntil(std::chrono::steady_clock::now()), InstanceLockWait::Event::deadline);
    EXPECT_FALSE(wait.lockTaken());

    holder->release();
    ASSERT_EQ(wait.waitUntil(soon()), InstanceLockWait::Event::lockTaken);
    auto taken = wait.take();
    EXPECT_FALSE(InstanceLock::tryTake(path).has_value()) << "the waiting start does not hold the lock it took";
    taken.release();
    EXPECT_TRUE(InstanceLock::tryTake(path).has_value());
}

// A start that gives its wait up takes nothing with it: the lock stays free for the next.
TEST_F(InstanceLockTest, AWaitGivenUpTakesNothing) {
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    { InstanceLockWait wait(path); }
    holder->release();
    EXPECT_TRUE(InstanceLock::tryTake(path).has_value()) << "the wait given up took the lock after all";
}

// The holder's server puts its socket in place once it listens: the waiting start is told and
// its request is taken at once.
TEST_F(InstanceLockTest, AWaitIsToldWhenTheHoldersServerListens) {
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    InstanceLockWait wait(path);
    runtime::IoThread io;
    auto server = SchemeCallbackServer::listen(
        io.executor(), path, [](std::string) { return true; }, {}, holder->share());
    ASSERT_EQ(wait.waitUntil(soon()), InstanceLockWait::Event::socketAppeared);
    EXPECT_EQ(SchemeCallbackClient::ask(path, "show-panel", soon()), SchemeCallbackClient::Answer::taken);
    server->close();
}

// A program the instance starts must not keep the lock once the instance has let it go: every
// handle on the lock is closed across exec.
TEST_F(InstanceLockTest, AProgramTheHolderStartsDoesNotKeepTheLock) {
    enum class Handle { taken, shared, waitedFor };
    for (const auto handle : {Handle::taken, Handle::shared, Handle::waitedFor}) {
        SCOPED_TRACE(static_cast<int>(handle));
        std::optional<InstanceLock> held;
        std::optional<InstanceLock> first = InstanceLock::tryTake(path);
        ASSERT_TRUE(first.has_value());
        switch (handle) {
            case Handle::taken: held = std::move(first); break;
            case Handle::shared:
                held = first->share();
                first.reset();
                break;
            case Handle::waitedFor: {
                InstanceLockWait wait(path);
                first.reset();
                ASSERT_EQ(wait.waitUntil(soon()), InstanceLockWait::Event::lockTaken);
                held = wait.take();
                break;
            }
        }
        ASSERT_FALSE(InstanceLock::tryTake(path).has_value());

        // Started as a helper is, inheriting whatever is not closed across exec.
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        char* envp[] = {nullptr};
        pid_t helper = -1;
        ASSERT_EQ(::posix_spawn(&helper, program, nullptr, nullptr, argv, envp), 0);
        held.reset();
        EXPECT_TRUE(InstanceLock::tryTake(path).has_value()) << "the started program kept the lock";
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
    }
}

}  // namespace
