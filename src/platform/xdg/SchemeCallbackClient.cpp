#include "platform/xdg/SchemeCallbackClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quillon::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// The end of one exchange's wait, and whom to tell once it has gone on for too long.
struct Bounds {
    Clock::time_point deadline;
    Clock::time_point patience;
    const std::function<void()>* unanswered;

    // Says so, once, when the patience has run out.
    void tellIfDue() {
        if (unanswered && Clock::now() >= patience) {
            (*unanswered)();
            unanswered = nullptr;
        }
    }
};

// Waits for `events` until the deadline; false on time-out or error.
bool await(int fd, short events, Bounds& bounds) {
    while (true) {
        bounds.tellIfDue();
        const auto until = bounds.unanswered ? std::min(bounds.deadline, bounds.patience) : bounds.deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            if (Clock::now() >= bounds.deadline) return false;
            continue;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

using Reply = SchemeCallbackClient::Answer;

Reply exchange(const sockaddr_un& address, const std::string& message, Bounds bounds) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Reply::failed;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return errno == ENOENT || errno == ECONNREFUSED ? Reply::noServer : Reply::failed;
    }
    // The address carries a sign-in code: it goes only to a server run by this same user.
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid()) {
        return Reply::failed;
    }

    std::size_t sent = 0;
    while (sent < message.size()) {
        if (!await(fd.get(), POLLOUT, bounds)) return Reply::failed;
        const auto n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Reply::failed;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);

    // Up to the server's close, which for an ending instance comes once it has ended or serves
    // again.
    std::string reply;
    char buffer[16];
    while (reply.size() <= 2) {
        if (!await(fd.get(), POLLIN, bounds)) return Reply::failed;
        const auto n = ::recv(fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Reply::failed;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    if (reply == "1\n") return Reply::taken;
    if (reply == "0\n") return Reply::notWaiting;
    if (reply == "2\n") return Reply::ended;
    return Reply::failed;
}

bool addressOf(const std::string& socketPath, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    return true;
}

}  // namespace

SchemeCallbackClient::Answer SchemeCallbackClient::ask(const std::string& socketPath, std::string_view message,
                                                       Clock::time_point deadline, Clock::time_point patience,
                                                       const std::function<void()>& unanswered) {
    sockaddr_un address{};
    if (!addressOf(socketPath, address)) return Answer::failed;
    std::string line(message);
    line.push_back('\n');
    return exchange(address, line, Bounds{deadline, patience, unanswered ? &unanswered : nullptr});
}

SchemeCallbackClient::Delivery SchemeCallbackClient::deliver(const std::string& socketPath, std::string_view url,
                                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        switch (ask(socketPath, url, deadline)) {
            case Answer::taken: return Delivery::Taken;
            case Answer::notWaiting: return Delivery::NotWaiting;
            case Answer::noServer: return Delivery::NoInstance;
            case Answer::failed: return Delivery::Failed;
            // The instance was on its way out and has now ended or serves again: whichever it
            // is answers the same request afresh.
            case Answer::ended: break;
        }
    }
}

}  // namespace quillon::platform
