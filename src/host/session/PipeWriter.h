#pragma once

#include <string_view>
#include <system_error>

namespace quillon {

// The writing end of a pipe to the transport helper. Used from one thread at a time; dropping
// it closes the pipe.
class PipeWriter {
public:
    virtual ~PipeWriter() = default;

    // Writes every byte of `bytes`, retrying after partial writes. Never blocks: a full pipe
    // fails with `resource_unavailable_try_again`, a pipe whose reader is gone with
    // `broken_pipe`. Bytes written before a failure stay written.
    virtual std::error_code writeAll(std::string_view bytes) = 0;

    // Closes the pipe now and reports how the close went; it is closed whatever the result.
    virtual std::error_code close() = 0;
};

}  // namespace quillon
