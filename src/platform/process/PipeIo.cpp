/*
 * Thin wrappers over fcntl, sigaction, read and write that report failures as std::error_code
 * built from errno rather than throwing. Each function works on a descriptor it does not own and
 * keeps no state. The one exception is the once flag, which lets the SIGPIPE change happen at most
 * once per process.
 */
#include "platform/process/PipeIo.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace quillon::platform {

namespace {
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }
}  // namespace

std::error_code PipeIo::makeNonBlocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return lastError();
    // The current flags are read and OR-ed so the descriptor's other status flags are kept.
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return lastError();
    return {};
}

std::size_t PipeIo::growCapacity(int fd, std::size_t bytes) noexcept {
#ifdef F_SETPIPE_SZ
    // Refused above /proc/sys/fs/pipe-max-size for unprivileged processes; the default
    // capacity then stays, which is still correct, only less forgiving.
    (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
    // The size is read back rather than assumed: the kernel may round the request up or refuse it.
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
    (void)fd;
    (void)bytes;
    return 0;
#endif
}

void PipeIo::ignoreBrokenPipeSignal() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
        // A handler installed with SA_SIGINFO lives in sa_sigaction, which shares storage with
        // sa_handler. The flag is therefore checked before sa_handler is compared with SIG_DFL.
        const bool defaultAction = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (!defaultAction) return;  // ignored already, or handled by the application
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

std::error_code PipeIo::writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        // A partial write, likely on a non-blocking pipe with little room, advances the view, and
        // the loop writes the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::size_t PipeIo::readSome(int fd, std::span<char> buffer, std::error_code& error) noexcept {
    error.clear();
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // Zero means every writer has closed its end; it is returned with error left cleared.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        error = lastError();
        return 0;
    }
}

}  // namespace quillon::platform
