#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/xdg/SchemeCallbackClient.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/IoThread.h"

using namespace std::chrono_literals;
using quillon::platform::SchemeCallbackClient;
using quillon::platform::SchemeCallbackServer;
using Delivery = SchemeCallbackClient::Delivery;

namespace {

class SchemeCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/quillon-cb-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        root = dirTemplate;
        path = root + "/quillon/web-auth.sock";
    }
    void TearDown() override {
        if (server) server->close();
        server.reset();
        std::filesystem::remove_all(root);
    }

    std::shared_ptr<SchemeCallbackServer> listen(bool take = true, SchemeCallbackServer::Limits limits = {}) {
        return SchemeCallbackServer::listen(
            io.executor(), path,
            [this, take](std::string url) {
                std::lock_guard lock(mutex);
                received.push_back(std::move(url));
                return take;
            },
            limits);
    }
    std::vector<std::string> receivedUrls() {
        std::lock_guard lock(mutex);
        return received;
    }
    // Makes the socket's private directory, as a server would.
    void makeDirectory() {
        std::filesystem::create_directory(root + "/quillon");
        ::chmod((root + "/quillon").c_str(), 0700);
    }
    // Binds a socket of our own at the path and returns it, not listening (the caller closes it).
    int bindRaw() { return rawSocketAtPath(::bind); }
    // Connects to the socket and returns the descriptor (the caller closes it).
    int connectRaw() { return rawSocketAtPath(::connect); }
    // A new socket that `step` (bind or connect) has taken to the path; -1 when the step failed.
    int rawSocketAtPath(int (*step)(int, const sockaddr*, socklen_t)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (step(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Sends a request as the client does: the message, then the end of our sending.
    int request(const std::string& message) {
        const int fd = connectRaw();
        if (fd < 0) return -1;
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        return fd;
    }
    // The first `count` bytes of the answer; fewer when the server closes or the bound passes.
    std::string readSome(int fd, std::size_t count) {
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const auto n = ::recv(fd, out.data() + got, count - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }
    // Whether the server closes the connection with nothing more said, within a bound against a
    // hang.
    bool closedByServer(int fd) {
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    // Reads until the server closes, with a bound against a hang.
    std::string readAll(int fd) {
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        std::string out;
        char buffer[256];
        while (true) {
            const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    runtime::IoThread io;
    std::string root;
    std::string path;
    std::shared_ptr<SchemeCallbackServer> server;
    std::mutex mutex;
    std::vector<std::string> received;
};

TEST_F(SchemeCallbackTest, ASecondInvocationHandsTheAddressToTheRunningInstance) {
    server = listen(true);
    const std::string url = "com.googleusercontent.apps.1-a:/oauth2redirect?state=s&code=4/0A";
    EXPECT_EQ(SchemeCallbackClient::deliver(path, url), Delivery::Taken);
    EXPECT_EQ(receivedUrls(), std::vector<std::string>{url});
}

TEST_F(SchemeCallbackTest, NobodyWaitingIsReportedAsSuch) {
    server = listen(false);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/y"), Delivery::NotWaiting);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, ""), Delivery::NotWaiting);
    EXPECT_EQ(receivedUrls(), std::vector<std::string>{"x:/y"}) << "an empty address is not handed on";
}

TEST_F(SchemeCallbackTest, WithoutARunningInstanceNothingIsDelivered) {
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/y"), Delivery::NoInstance);
    server = listen();
    server->close();
    EXPECT_FALSE(std::filesystem::exists(path)) << "closing removes the socket";
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/y"), Delivery::NoInstance);
}

TEST_F(SchemeCallbackTest, TheSocketAndItsDirectoryBelongToTheUserAlone) {
    server = listen();
    struct stat dirStat {
    }, sockStat{};
    ASSERT_EQ(::lstat((root + "/quillon").c_str(), &dirStat), 0);
    ASSERT_EQ(::lstat(path.c_str(), &sockStat), 0);
    EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(sockStat.st_mode));
    EXPECT_EQ(sockStat.st_mode & 0777, 0600u);
    EXPECT_EQ(sockStat.st_uid, ::geteuid());
}

// The runtime directory may be cleaned of files that carry neither a fresh access time nor the
// sticky bit: the socket and the lock file of a running host must stay.
TEST_F(SchemeCallbackTest, TheSocketAndTheLockFileAreKeptThroughTheRuntimeDirectorysCleanUp) {
    makeDirectory();
    // A lock file from before the bit was set is marked once it is opened again.
    const int old = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(old, 0);
    ::close(old);
    server = listen();
    for (const auto& file : {path, path + ".lock"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 01600u) << file;
    }
}

TEST_F(SchemeCallbackTest, ADirectoryOpenToOthersOrALinkIsRefused) {
    ASSERT_EQ(::mkdir((root + "/quillon").c_str(), 0755), 0);
    ::chmod((root + "/quillon").c_str(), 0755);
    EXPECT_THROW(listen(), std::runtime_error);
    std::filesystem::remove(root + "/quillon");
    std::filesystem::create_directory(root + "/elsewhere");
    ::chmod((root + "/elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(root + "/elsewhere", root + "/quillon");
    EXPECT_THROW(listen(), std::runtime_error);
}

// A socket file left by an instance that is gone, either in place or under the name it is set up
// under (the instance died between its bind and putting it in place).
TEST_F(SchemeCallbackTest, AStaleSocketIsReplacedButALiveOneIsNot) {
    for (const std::string left : {path, path + ".new"}) {
        SCOPED_TRACE(left);
        makeDirectory();
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, left.c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        server = listen();
        EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/stale"), Delivery::Taken);
        EXPECT_THROW(listen(), std::runtime_error) << "another instance serves the socket";
        EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/still"), Delivery::Taken);
        server->close();
        server.reset();
        std::filesystem::remove_all(root + "/quillon");
    }
}

// A server that has bound but not yet listened refuses connections just as a file left behind
// does; a second listen meeting it then must not take its socket away.
TEST_F(SchemeCallbackTest, ASocketBeingSetUpIsKeptButOneLeftBehindIsReplaced) {
    makeDirectory();
    // A server between its bind and its listen: its lock taken, its socket bound.
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int early = bindRaw();
    ASSERT_GE(early, 0);
    struct stat bound {};
    ASSERT_EQ(::lstat(path.c_str(), &bound), 0);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/early"), Delivery::NoInstance);

    EXPECT_THROW(listen(), std::runtime_error);
    struct stat now {};
    ASSERT_EQ(::lstat(path.c_str(), &now), 0) << "the socket being set up was removed";
    EXPECT_EQ(now.st_ino, bound.st_ino) << "the socket being set up was replaced";
    ASSERT_EQ(::listen(early, 4), 0);
    const int reached = connectRaw();
    EXPECT_GE(reached, 0) << "the server that bound first is not reached where it bound";
    if (reached >= 0) ::close(reached);

    // That server ends without cleaning up: its socket file and its lock file stay behind.
    ::close(early);
    ::close(lock);
    server = listen();
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/after"), Delivery::Taken);
    EXPECT_EQ(receivedUrls(), std::vector<std::string>{"x:/after"});
}

// An instance whose quit has begun hands nothing on: a start told that it took its request would
// end, and then no instance would be left. It holds the request until it serves again (its quit
// refused) or has ended.
TEST_F(SchemeCallbackTest, AnEndingInstanceHoldsRequestsUntilItServesAgainOrCloses) {
    server = listen(true);
    server->setEnding(true);
    const int refused = request("show-panel");
    ASSERT_GE(refused, 0);
    EXPECT_EQ(readSome(refused, 2), "2\n");
    server->setEnding(false);
    EXPECT_TRUE(closedByServer(refused)) << "a request held while ending is not let go when serving again";
    ::close(refused);
    EXPECT_TRUE(receivedUrls().empty()) << "a request was handed on while ending";
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "show-panel"), Delivery::Taken);

    server->setEnding(true);
    const int ended = request("show-panel");
    ASSERT_GE(ended, 0);
    EXPECT_EQ(readSome(ended, 2), "2\n");
    server->close();
    EXPECT_TRUE(closedByServer(ended));
    ::close(ended);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "show-panel"), Delivery::NoInstance);
    EXPECT_EQ(receivedUrls(), std::vector<std::string>{"show-panel"});
}

// The client asks again once an ending instance lets its request go, and meets whichever is
// there then: the instance serving again, or nobody.
TEST_F(SchemeCallbackTest, TheClientAsksAgainOnceAnEndingInstanceLetsItsRequestGo) {
    makeDirectory();
    const int listener = bindRaw();
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::vector<std::string> requests;
    // An instance on its way out, by hand: it answers the first request "2" and lets it go, then
    // either ends, removing its socket (`endsAfterFirst`), or serves again and answers `last`.
    auto instance = [&](std::string last, bool endsAfterFirst) {
        for (const std::string& answer : {std::string("2\n"), last}) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20000) != 1) return;
            const int client = ::accept(listener, nullptr, nullptr);
            requests.push_back(readAll(client));
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (endsAfterFirst) ::unlink(path.c_str());
            ::close(client);
            if (endsAfterFirst) return;
        }
    };
    std::thread servingAgain(instance, "1\n", false);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "show-panel"), Delivery::Taken);
    servingAgain.join();
    EXPECT_EQ(requests, (std::vector<std::string>{"show-panel\n", "show-panel\n"}));

    requests.clear();
    std::thread ending(instance, "", true);
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "show-panel"), Delivery::NoInstance);
    ending.join();
    ::close(listener);
    EXPECT_EQ(requests, std::vector<std::string>{"show-panel\n"});
}

TEST_F(SchemeCallbackTest, OverlongOrSilentClientsAreDroppedUnanswered) {
    server = listen(true, SchemeCallbackServer::Limits{64, 100ms});
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/" + std::string(100, 'a')), Delivery::Failed);
    const int silent = connectRaw();
    ASSERT_GE(silent, 0);
    EXPECT_EQ(readAll(silent), "") << "closed at the deadline without an answer";
    ::close(silent);
    const int controls = connectRaw();
    ::send(controls, "x:/a\nb", 6, MSG_NOSIGNAL);
    ::shutdown(controls, SHUT_WR);
    EXPECT_EQ(readAll(controls), "0\n");
    ::close(controls);
    EXPECT_TRUE(receivedUrls().empty());
    EXPECT_EQ(SchemeCallbackClient::deliver(path, "x:/ok"), Delivery::Taken);
}

TEST_F(SchemeCallbackTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    server = listen();
    // Let the other user reach the socket, so that only the peer check stands in its way.
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/quillon").c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
        // The client refuses a server of another user too, so speak the wire by hand.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) _exit(91);
        ::send(fd, "x:/intruder\n", 12, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        char c;
        const auto n = ::recv(fd, &c, 1, 0);
        // Closed unanswered: an end of stream, or a reset because our bytes were never read.
        _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 92);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the server closed without an answer";
    EXPECT_TRUE(receivedUrls().empty());
}

TEST(SchemeCallbackPath, LivesInTheRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(SchemeCallbackServer::defaultSocketPath(), "/run/user/1000/quillon/web-auth.sock");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(SchemeCallbackServer::defaultSocketPath(), std::nullopt);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SchemeCallbackServer::defaultSocketPath(), std::nullopt);
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
