#include "platform/xdg/InstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quillon::platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string directoryOf(const std::string& socketPath) {
    const auto slash = socketPath.rfind('/');
    if (socketPath.empty() || socketPath.front() != '/' || slash == std::string::npos || slash == 0) {
        throw std::runtime_error("the callback socket needs an absolute path inside a directory");
    }
    return socketPath.substr(0, slash);
}

// Opened close-on-exec: a helper the instance starts must not keep the lock after the instance
// has gone. Sticky, so that the clean-up of the runtime directory leaves it: a lock file removed
// under its holder would let the next start lock a new one and run beside it.
int openLockFile(const std::string& socketPath) {
    const auto path = InstanceLock::pathFor(socketPath);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600 | S_ISVTX);
    if (fd < 0) fail("cannot open " + path);
    struct stat st {};
    // A file from before the sticky bit was set, or made under a umask that cleared it.
    if (::fstat(fd, &st) != 0 || ((st.st_mode & S_ISVTX) == 0 && ::fchmod(fd, 0600 | S_ISVTX) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot keep " + path + " in the runtime directory");
    }
    return fd;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

void InstanceLock::ensureDirectory(const std::string& socketPath) {
    const auto dir = directoryOf(socketPath);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + dir);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) fail("cannot inspect " + dir);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw std::runtime_error(dir + " is not a private directory of this user");
    }
}

std::optional<InstanceLock> InstanceLock::tryTake(const std::string& socketPath) {
    const int fd = openLockFile(socketPath);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    errno = error;
    fail("cannot lock " + pathFor(socketPath));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock InstanceLock::share() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail("cannot share the instance lock");
    return InstanceLock(fd);
}

void InstanceLock::release() { closeFd(fd_); }

InstanceLockWait::InstanceLockWait(const std::string& socketPath) {
    const auto dir = directoryOf(socketPath);
    socketName_ = socketPath.substr(dir.size() + 1);
    try {
        // Watched before anything is asked, so that a socket put in place meanwhile is not
        // missed.
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0) fail("cannot watch " + dir);
        if (::inotify_add_watch(inotify_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            fail("cannot watch " + dir);
        }

        lockFd_ = openLockFile(socketPath);
        std::array<int, 2> pipe{-1, -1};
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) fail("cannot wait for the instance lock");
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ < 0) {
            const int error = errno;
            ::close(pipe[0]);
            ::close(pipe[1]);
            errno = error;
            fail("cannot wait for the instance lock");
        }
        if (child_ == 0) {
            // The child ends with the start however the start ends, even killed outright: left
            // behind it would wait on, take the lock for a moment once it came free, and keep
            // whatever it holds of the start open. The kernel sends the signal when the thread
            // that forked ends, which is the thread that owns this wait. Only calls that are safe
            // after fork.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
            // The child shares the lock file's open file description with us, so the lock it
            // takes is ours once it has said so. It keeps nothing else of ours open: a copy of
            // another handle on the lock (the holder's own, in the same process) would keep the
            // lock held for as long as the child waits for it, and a copy of the start's output
            // would keep a reader of it waiting.
            const unsigned low = static_cast<unsigned>(std::min(lockFd_, pipe[1]));
            const unsigned high = static_cast<unsigned>(std::max(lockFd_, pipe[1]));
            if (low > 0) ::close_range(0, low - 1, 0);
            if (high > low + 1) ::close_range(low + 1, high - 1, 0);
            ::close_range(high + 1, ~0U, 0);
            int result = -1;
            do {
                result = ::flock(lockFd_, LOCK_EX);
            } while (result != 0 && errno == EINTR);
            if (result == 0) {
                const char taken = 1;
                [[maybe_unused]] auto written = ::write(pipe[1], &taken, 1);
            }
            ::_exit(result == 0 ? 0 : 1);
        }
        ::close(pipe[1]);
        childPipe_ = pipe[0];
    } catch (...) {
        endChild();
        closeFd(lockFd_);
        closeFd(inotify_);
        throw;
    }
}

InstanceLockWait::~InstanceLockWait() {
    endChild();
    closeFd(lockFd_);
    closeFd(inotify_);
}

void InstanceLockWait::endChild() {
    if (child_ > 0) {
        // Killed while it waits it never takes the lock; killed after it took it, the lock is
        // on our descriptor and goes with it.
        ::kill(child_, SIGKILL);
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    closeFd(childPipe_);
}

bool InstanceLockWait::readChild() {
    if (taken_) return true;
    if (childPipe_ < 0) throw std::runtime_error("the wait for the instance lock has ended");
    char said = 0;
    const auto n = ::read(childPipe_, &said, 1);
    if (n == 1 && said == 1) {
        taken_ = true;
        endChild();
        return true;
    }
    if (n == 0) {
        endChild();
        throw std::runtime_error("the wait for the instance lock failed");
    }
    return false;
}

bool InstanceLockWait::lockTaken() {
    if (taken_) return true;
    pollfd p{childPipe_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    return readChild();
}

InstanceLockWait::Event InstanceLockWait::waitUntil(Clock::time_point deadline) {
    while (true) {
        if (taken_) return Event::lockTaken;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Event::deadline;
        std::array<pollfd, 2> fds{pollfd{childPipe_, POLLIN, 0}, pollfd{inotify_, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("cannot wait for the instance lock");
        }
        if (fds[0].revents != 0 && readChild()) return Event::lockTaken;
        if (fds[1].revents == 0) continue;
        bool appeared = false;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        while (true) {
            const auto n = ::read(inotify_, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && socketName_ == event->name) appeared = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (appeared) return Event::socketAppeared;
    }
}

InstanceLock InstanceLockWait::take() {
    if (!taken_) throw std::logic_error("the instance lock has not been taken");
    taken_ = false;
    return InstanceLock(std::exchange(lockFd_, -1));
}

}  // namespace quillon::platform
