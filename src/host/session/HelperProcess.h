#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "host/session/PipeReader.h"
#include "host/session/PipeWriter.h"

namespace quillon {

// One run of the transport helper as the link sees it: a child process whose standard input,
// output and error are pipes to the host. Made by a HelperLauncher.
//
// The child inherits none of the host's other descriptors. Dropping the object neither stops
// nor waits for the child; it is still reaped when it ends.
class HelperProcess {
public:
    // The exit code of a normal exit, or the number of the signal that ended the child.
    using TerminationHandler = std::function<void(int status)>;

    // The host's ends of the child's three standard streams.
    struct Pipes {
        std::unique_ptr<PipeWriter> input;
        std::unique_ptr<PipeReader> output;
        std::unique_ptr<PipeReader> errorOutput;
    };

    virtual ~HelperProcess() = default;

    // Creates the three pipes, once, before `launch`. Writes to `input` never block, and a
    // write after the child closed its end fails instead of raising a signal. The input pipe
    // is asked for at least `inputCapacity` bytes of buffer (best effort). Throws
    // std::system_error when the pipes cannot be prepared that way.
    virtual Pipes createPipes(std::size_t inputCapacity) = 0;

    // Called once, on a thread of the process layer, when the child has ended and been reaped.
    // Set before `launch`.
    virtual void setTerminationHandler(TerminationHandler handler) = 0;

    // Starts the child; throws std::system_error with the reason it could not be started.
    virtual void launch() = 0;

    // True from a successful launch until the child has been reaped. Any thread.
    virtual bool isRunning() const = 0;

    // Asks a running child to terminate; true when the request was sent. Never reaches a
    // process that has already been reaped.
    virtual bool terminate() = 0;
};

}  // namespace quillon
