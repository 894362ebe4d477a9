#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillon::testing {

// A helper program a test or benchmark starts (an X server, a window manager, the X11 test
// client, ffmpeg) and stops by its process id, never by name. Its standard input and output
// can be pipes to us; its error output goes to a log file that outlives it for diagnosis.
class TestProcess {
public:
    struct Options {
        bool pipeInput = false;
        bool pipeOutput = false;
        std::vector<std::string> environment;  // extra NAME=value entries
        std::string logPath;                   // standard error; /dev/null when empty
    };

    // Starts `program` (looked up in PATH) with `arguments`; it is sent SIGTERM when the thread
    // that started it ends, so nothing outlives a test program. Throws std::runtime_error.
    TestProcess(const std::string& program, const std::vector<std::string>& arguments, Options options);
    ~TestProcess();  // stop(), then closes the pipes
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }
    int input() const noexcept { return input_; }    // write end of its standard input, or -1
    int output() const noexcept { return output_; }  // read end of its standard output, or -1

    // One line of its output without the newline, waiting at most `bound`; none on the bound
    // or at the end of the output.
    std::optional<std::string> readLine(std::chrono::milliseconds bound);

    // Writes `text` whole to its input; false when it no longer reads.
    bool write(const std::string& text);

    // Waits at most `bound` for it to end on its own; its exit status (or 128 + signal).
    std::optional<int> wait(std::chrono::milliseconds bound);

    // SIGTERM, up to `grace` for it to end, then SIGKILL. Returns its exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // CPU time (user + system) it has used so far, from /proc; after it ended, what it used.
    std::chrono::nanoseconds cpuTime();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
    std::chrono::nanoseconds finalCpu_{0};
};

}  // namespace quillon::testing
