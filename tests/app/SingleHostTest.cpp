// One host per user: what a start does beside the instance lock and its holder, and what a host
// that has been sent a termination signal answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "app/RunningHost.h"
#include "app/TerminationSignals.h"
#include "platform/xdg/InstanceLock.h"
#include "platform/xdg/SchemeCallbackClient.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/IoThread.h"

using namespace std::chrono_literals;
using quillon::app::RunningHost;
using quillon::app::TerminationSignals;
using quillon::platform::InstanceLock;
using quillon::platform::SchemeCallbackClient;
using quillon::platform::SchemeCallbackServer;
using Outcome = RunningHost::Outcome;

namespace {

class SingleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/quillon-host-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        root = dirTemplate;
        path = root + "/quillon/web-auth.sock";
        InstanceLock::ensureDirectory(path);
    }
    void TearDown() override {
        if (server) server->close();
        server.reset();
        if (other.joinable()) other.join();
        std::filesystem::remove_all(root);
    }

    // The running host's server, serving with `lock`; `takes`: what its handler answers.
    void serve(InstanceLock lock, bool takes = true) {
        server = SchemeCallbackServer::listen(
            io.executor(), path, [takes](std::string) { return takes; }, {}, std::move(lock));
    }
    RunningHost::Claim claim(std::chrono::nanoseconds bound = 60s, const std::function<void()>& waiting = {}) {
        return RunningHost::claim(path, bound, waiting);
    }

    // A listener at the socket that takes one request, answers `reply` (nothing when empty) and
    // then does `then` before closing the connection, as a holder on its way out might.
    // `go`, when given, holds the answer back until it is ready.
    void holderAnswering(std::string reply, std::function<void()> then, std::future<void> go = {}) {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        other = std::thread([this, reply, then, go = std::move(go)] {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20000) != 1) return;
            const int client = ::accept(listener, nullptr, nullptr);
            char buffer[64];
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            if (go.valid()) go.wait_for(120s);
            if (!reply.empty()) ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::unlink(path.c_str());
            ::close(listener);
            then();
            ::close(client);
        });
    }

    runtime::IoThread io;
    std::string root;
    std::string path;
    std::shared_ptr<SchemeCallbackServer> server;
    std::thread other;
    int listener = -1;
};

TEST_F(SingleHostTest, AStartWithNobodyHoldingTheLockIsTheHostAndHoldsIt) {
    auto start = claim();
    ASSERT_EQ(start.outcome, Outcome::host);
    ASSERT_TRUE(start.lock.has_value());
    EXPECT_FALSE(InstanceLock::tryTake(path).has_value());
}

TEST_F(SingleHostTest, AStartHandsOverToTheServingHolder) {
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "not taken");
        auto holder = InstanceLock::tryTake(path);
        ASSERT_TRUE(holder.has_value());
        serve(holder->share(), takes);
        EXPECT_EQ(claim().outcome, takes ? Outcome::shown : Outcome::refused);
        server->close();
    }
}

// A holder that does not serve (between its lock and its listen, or its socket file removed)
// is never run beside: past the bound the start gives up.
TEST_F(SingleHostTest, AHolderThatNeverAnswersIsNeverRunBeside) {
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    int told = 0;
    const auto start = claim(300ms, [&] { ++told; });
    EXPECT_EQ(start.outcome, Outcome::unanswered);
    EXPECT_FALSE(start.lock.has_value());
    EXPECT_EQ(told, 1);
}

// While the start waits, the holder either starts serving (the start hands over) or lets the
// lock go (the start takes its place).
TEST_F(SingleHostTest, AWaitingStartHandsOverOnceTheHolderServesOrTakesTheFreedLock) {
    for (const bool serves : {true, false}) {
        SCOPED_TRACE(serves ? "the holder serves" : "the holder lets go");
        auto holder = InstanceLock::tryTake(path);
        ASSERT_TRUE(holder.has_value());
        auto start = claim(60s, [&] {
            if (serves) {
                serve(std::move(*holder));
            } else {
                holder->release();
            }
        });
        EXPECT_EQ(start.outcome, serves ? Outcome::shown : Outcome::host);
        EXPECT_EQ(start.lock.has_value(), !serves);
        if (server) server->close();
        server.reset();
    }
}

// A holder on its way out answers "ending" and lets the request go once it has ended; a holder
// that dies breaks the exchange off. Either way the start takes its place once the lock is free,
// which may be a moment after the connection ended.
TEST_F(SingleHostTest, AStartTakesThePlaceOfAHolderThatEndsOrDies) {
    for (const std::string reply : {"2\n", ""}) {
        SCOPED_TRACE(reply.empty() ? "dies" : "ends");
        auto holder = InstanceLock::tryTake(path);
        ASSERT_TRUE(holder.has_value());
        std::atomic<bool> released{false};
        std::optional<InstanceLock> held = std::move(holder);
        holderAnswering(reply, [] {});
        // Let go only after the start has seen the exchange end and waits.
        auto start = claim(60s, [&] {
            held.reset();
            released = true;
        });
        EXPECT_TRUE(released);
        EXPECT_EQ(start.outcome, Outcome::host);
        other.join();
    }
}

// A holder that takes the request and keeps silent (stopped, or hung) is not waited on in
// silence: the start says that it waits within a moment, and goes on waiting for the answer.
TEST_F(SingleHostTest, AStartFacingASilentHolderSaysSoAtOnceAndWaitsOn) {
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    std::promise<void> told;
    auto answer = told.get_future();
    holderAnswering("0\n", [] {}, std::move(answer));
    int tellings = 0;
    const auto start = claim(60s, [&] {
        if (++tellings == 1) told.set_value();
    });
    EXPECT_EQ(start.outcome, Outcome::refused)
        << "the start stopped waiting for the answer, or said so only at the end";
    EXPECT_EQ(tellings, 1);
}

// A host whose lock file was removed under it (the runtime directory cleaned) still serves on
// its own lock: a start that locks the new file hands over to it instead of running beside it.
TEST_F(SingleHostTest, AStartThatLocksAFreshLockFileHandsOverToTheHostStillServing) {
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "not taken");
        auto holder = InstanceLock::tryTake(path);
        ASSERT_TRUE(holder.has_value());
        serve(std::move(*holder), takes);
        ASSERT_TRUE(std::filesystem::remove(InstanceLock::pathFor(path)));
        const auto start = claim();
        EXPECT_EQ(start.outcome, takes ? Outcome::shown : Outcome::refused);
        EXPECT_FALSE(start.lock.has_value());
        EXPECT_TRUE(InstanceLock::tryTake(path).has_value()) << "the start kept the lock it handed over with";
        server->close();
        server.reset();
    }
}

// A runtime folder whose socket path is too long for a socket address still has its lock: the
// start is the host (and runs without the socket), never a start that waits on nobody.
TEST_F(SingleHostTest, ALockBesideASocketPathTooLongToBindMakesTheHost) {
    const std::string deep = root + "/" + std::string(120, 'd');
    std::filesystem::create_directories(deep);
    const auto start = RunningHost::claim(deep + "/quillon/web-auth.sock", 60s);
    EXPECT_EQ(start.outcome, Outcome::host);
    EXPECT_TRUE(start.lock.has_value());
}

TEST_F(SingleHostTest, WhereNoLockCanBeHadTheHostRunsWithoutOne) {
    std::filesystem::permissions(root + "/quillon", std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    const auto start = claim();
    EXPECT_EQ(start.outcome, Outcome::alone);
    EXPECT_NE(start.problem.find("not a private directory"), std::string::npos) << start.problem;
}

// From the moment a termination signal arrives the host answers as ending, even before its event
// loop has read the signal: a start told "shown" then would end, and the host would quit after it.
TEST_F(SingleHostTest, ARequestRightAfterATerminationSignalIsHeldNotShown) {
    int argc = 1;
    char name[] = "single-host-test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());
    serve(std::move(*holder));
    server->setEndingSignal([] { return TerminationSignals::pending(); });
    bool quitting = false;
    TerminationSignals termination([&] {
        server->setEnding(true);
        quitting = true;
    });

    ASSERT_EQ(::raise(SIGTERM), 0);
    // The event loop has not run: only the signal's arrival is known. Asked now, the host answers
    // at once, before its loop reads the signal.
    const int asked = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(asked, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(asked, "show-panel\n", 11, MSG_NOSIGNAL), 11);
    ::shutdown(asked, SHUT_WR);
    timeval bound{20, 0};
    ::setsockopt(asked, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    char reply[2] = {};
    ASSERT_EQ(::recv(asked, reply, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(reply, 2), "2\n") << "a request was taken by a host on its way out";

    while (!quitting) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_FALSE(TerminationSignals::pending());
    // The quit refused: the held request is let go, and the host serves again.
    server->setEnding(false);
    char more = 0;
    EXPECT_EQ(::recv(asked, &more, 1, 0), 0) << "the held request was not let go";
    ::close(asked);
    EXPECT_EQ(SchemeCallbackClient::ask(path, "show-panel", std::chrono::steady_clock::now() + 20s),
              SchemeCallbackClient::Answer::taken);
}

// A start whose wait for the lock cannot be set up (here: no descriptor left for it) ends; it never
// runs as a host beside the lock's holder. Its own process, so that its limit binds nothing else.
TEST(SingleHostStart, AWaitThatCannotBeSetUpEndsTheStart) {
    char dirTemplate[] = "/tmp/quillon-host-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string root = dirTemplate;
    const std::string path = root + "/quillon/web-auth.sock";
    InstanceLock::ensureDirectory(path);
    auto holder = InstanceLock::tryTake(path);
    ASSERT_TRUE(holder.has_value());

    const pid_t start = ::fork();
    ASSERT_GE(start, 0);
    if (start == 0) {
        // Every descriptor below the limit in use but one: the start can open its lock file to
        // try it, and nothing more.
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
        }
        for (int fd = 0; fd < highest; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && ::dup2(highest, fd) < 0) ::_exit(100);
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest) + 2;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(101);
        ::_exit(static_cast<int>(RunningHost::claim(path, 60s).outcome));
    }
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, start, 0));
    ASSERT_GE(ended, 0);
    pollfd done{ended, POLLIN, 0};
    const bool over = ::poll(&done, 1, 120000) == 1;
    ::close(ended);
    if (!over) ::kill(start, SIGKILL);
    int status = 0;
    ::waitpid(start, &status, 0);
    std::filesystem::remove_all(root);
    ASSERT_TRUE(over) << "the start neither waited nor ended";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Outcome::unanswered));
}

}  // namespace
