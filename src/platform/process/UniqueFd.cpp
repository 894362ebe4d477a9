#include "platform/process/UniqueFd.h"

#include <cerrno>

#include <unistd.h>

namespace quillon::platform {

std::error_code UniqueFd::close() noexcept {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    // EINTR still means the descriptor was released; only other errors are failures.
    if (::close(fd) != 0 && errno != EINTR) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace quillon::platform
