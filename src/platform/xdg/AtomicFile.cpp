/*
 * Writes a file by creating a uniquely named temporary beside it with mkostemp, giving it the mode
 * an ordinary file would get under the current umask, writing all of the content, flushing and
 * closing it, and finally renaming it over the target. Every failing step removes the temporary
 * and throws std::system_error carrying the errno of the call that failed.
 */
#include "platform/xdg/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quillon::platform {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

void AtomicFile::write(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create " + temporary);
    // Saves errno across close and unlink so that fail reports the error of the failed step, not
    // one from this clean-up.
    const auto discard = [&] {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
    };
    // mkstemp makes the file private; these files are as readable as any the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        discard();
        fail("cannot set the mode of " + temporary);
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        // An interrupted write is retried, and a write of zero bytes counts as a failure so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            discard();
            fail("cannot write " + temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        discard();
        fail("cannot flush " + temporary);
    }
    // close can report a deferred write error; the descriptor is gone either way, so only the
    // unlink remains.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        fail("cannot close " + temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot replace " + path.string());
    }
}

}  // namespace quillon::platform
