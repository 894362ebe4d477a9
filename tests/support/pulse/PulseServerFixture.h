#pragma once

#include <sys/types.h>
#include <string>

namespace quillon::testing {

// A PulseAudio daemon of the test's own: a fresh runtime directory (mkdtemp), one null sink
// "qnull" and a native-protocol socket that takes anonymous clients, so nothing of the
// session's own sound server (or another test's) is touched. Stopped by its process id.
class PulseServerFixture {
public:
    static constexpr const char* kSink = "qnull";

    PulseServerFixture() = default;
    ~PulseServerFixture();
    PulseServerFixture(const PulseServerFixture&) = delete;
    PulseServerFixture& operator=(const PulseServerFixture&) = delete;

    // Starts the daemon and returns once it accepts clients. Throws std::runtime_error.
    void start();
    // Ends the daemon (SIGTERM, or SIGKILL when `hard`) and waits, with a bound, until it is gone.
    void stop(bool hard = false);
    // Freezes and thaws the daemon: a server that stops answering.
    void freeze();
    void thaw();

    // The address clients connect to ("unix:<socket>").
    const std::string& server() const { return server_; }
    pid_t pid() const { return pid_; }
    // The daemon's log, for a failing test's message.
    std::string log() const;

private:
    std::string dir_;
    std::string server_;
    pid_t pid_ = -1;
};

}  // namespace quillon::testing
