#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

namespace quillon::platform {

// The pipe operations the transport link's process layer needs, in one place.
struct PipeIo {
    // Makes writes on `fd` fail with EAGAIN instead of blocking.
    static std::error_code makeNonBlocking(int fd) noexcept;

    // Asks the kernel for at least `bytes` of pipe buffer (best effort). Gives the capacity
    // the pipe has afterwards, or 0 when it cannot be read.
    static std::size_t growCapacity(int fd, std::size_t bytes) noexcept;

    // Makes a write to a pipe whose reader is gone fail with EPIPE instead of killing the
    // process: Linux has no per-descriptor switch, so SIGPIPE is ignored process-wide unless
    // the process already installed a handler of its own.
    static void ignoreBrokenPipeSignal() noexcept;

    // Writes every byte of `bytes`, retrying on EINTR and after partial writes. A full
    // non-blocking pipe fails with EAGAIN; bytes written before that stay written.
    static std::error_code writeAll(int fd, std::string_view bytes) noexcept;

    // Reads what is available, blocking until at least one byte arrives. Gives 0 at end of
    // stream; retries on EINTR; any other error is reported.
    static std::size_t readSome(int fd, std::span<char> buffer, std::error_code& error) noexcept;
};

}  // namespace quillon::platform
