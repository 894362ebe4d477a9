#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace quillon::platform {

// What makes one instance per user: an exclusive lock on `<socket>.lock` beside the instance's
// scheme-handler socket (see SchemeCallbackServer). Only the lock's holder serves that socket,
// and only it may run as the instance at all. The kernel lets the lock go with the last
// descriptor of its open file, so an instance that dies leaves no lock behind.
class InstanceLock {
public:
    static std::string pathFor(const std::string& socketPath) { return socketPath + ".lock"; }

    // Makes the socket's directory (0700) when missing. Throws std::system_error when it cannot
    // be made, or std::runtime_error when it is not a real directory of this user alone.
    static void ensureDirectory(const std::string& socketPath);

    // The lock, when nobody holds it; none while another holder has it. Throws
    // std::system_error when the lock file cannot be opened or locked.
    static std::optional<InstanceLock> tryTake(const std::string& socketPath);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Another handle on the same lock: the lock is held while either is. Throws
    // std::system_error.
    InstanceLock share() const;

    // Lets the lock go now rather than at destruction, unless another handle still holds it.
    void release();

private:
    friend class InstanceLockWait;
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A start that found the lock held waits for one of two things: the holder lets the lock go
// (it has ended), or the holder's socket appears (it serves now, and can be asked). Both are
// waited for as events: the lock by a child process that blocks on it, since a blocked lock
// call cannot be given up from another thread while a process can always be killed; the socket
// through inotify on its directory (a server puts its socket in place only once it listens).
class InstanceLockWait {
public:
    // Starts both watches. The child that waits for the lock ends with the thread that made the
    // wait (or with the process), so make and use it on one thread that outlives it. Throws
    // std::system_error when either cannot be set up.
    explicit InstanceLockWait(const std::string& socketPath);
    ~InstanceLockWait();
    InstanceLockWait(const InstanceLockWait&) = delete;
    InstanceLockWait& operator=(const InstanceLockWait&) = delete;

    enum class Event {
        lockTaken,       // the lock is ours now: `take()` it
        socketAppeared,  // a server put its socket in place
        deadline,
    };
    // Blocks until one of them, or the deadline. Once the lock is taken it answers so at once.
    Event waitUntil(std::chrono::steady_clock::time_point deadline);

    // Whether the lock has been taken, without waiting.
    bool lockTaken();

    // The lock, after `lockTaken`; the wait is spent then.
    InstanceLock take();

private:
    // Reads what the child said, if anything; true once it has taken the lock.
    bool readChild();
    void endChild();

    std::string socketName_;
    int lockFd_ = -1;
    int childPipe_ = -1;
    int inotify_ = -1;
    pid_t child_ = -1;
    bool taken_ = false;
};

}  // namespace quillon::platform
