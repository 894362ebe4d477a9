#include "support/pulse/ProcessExit.h"

#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillon::testing {

bool waitForExit(pid_t pid, int boundMs) {
    // A pidfd becomes readable when its process exits; glibc 2.36's wrapper lacks C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, boundMs);
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

}  // namespace quillon::testing
