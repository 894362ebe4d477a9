#pragma once

#include <cstddef>
#include <span>

namespace quillon {

// The reading end of a pipe from the transport helper. Used from one thread at a time;
// dropping it closes the pipe.
class PipeReader {
public:
    virtual ~PipeReader() = default;

    // Blocks until at least one byte arrives and gives how many were read into `buffer`. 0 means
    // the stream has ended; a read error ends it as well.
    virtual std::size_t readSome(std::span<char> buffer) = 0;
};

}  // namespace quillon
