#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/UniqueFd.h"

namespace quillon::platform {

// One run of a child program whose standard input, output and error are pipes to this
// process. Started with posix_spawn; a waiter thread reaps it and reports how it ended.
//
// Every descriptor this class creates is close-on-exec, and the child starts with only its
// three standard streams open, default signal dispositions and an empty signal mask, so it
// inherits neither our descriptors nor our ignored SIGPIPE.
//
// Dropping the object neither stops nor waits for the child: the waiter thread keeps running
// until the child ends, then reaps it, so no zombie is left behind.
class ChildProcess {
public:
    // The exit code of a normal exit, or the number of the signal that ended the child.
    using TerminationHandler = std::function<void(int status)>;

    // The parent's ends of the three standard pipes.
    struct ParentEnds {
        UniqueFd input;        // write end of the child's standard input
        UniqueFd output;       // read end of the child's standard output
        UniqueFd errorOutput;  // read end of the child's standard error
    };

    // Prepares a child that runs `executable` with `arguments` (argv[1]...); argv[0] is the
    // executable's path. Environment and working directory are inherited.
    ChildProcess(std::filesystem::path executable, std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when `path` names a regular file this process may execute.
    static bool isExecutableFile(const std::filesystem::path& path);

    // Creates the three pipes and hands out the parent's ends; the child's ends are kept for
    // `launch`. Called at most once; throws std::system_error.
    ParentEnds createPipes();

    // Called once on the waiter thread when the child has ended and been reaped. Set before
    // `launch`.
    void setTerminationHandler(TerminationHandler handler);

    // Starts the child; throws std::system_error with the reason it could not be started
    // (including a failed exec). Closes this process's copies of the child's pipe ends either
    // way.
    void launch();

    // True from a successful launch until the child has been reaped. Safe from any thread.
    bool isRunning() const;

    // How the child ended, once it has.
    std::optional<int> terminationStatus() const;

    // Sends SIGTERM when the child still runs; true when it was sent. Never signals a process
    // that has been reaped, so a reused process id is never hit.
    bool terminate();

    // The child's process id once launched, else 0.
    int pid() const;

private:
    struct State;
    static void waitForChild(std::shared_ptr<State> state, int pid);

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    UniqueFd childInput_, childOutput_, childErrorOutput_;
    std::shared_ptr<State> state_;
};

}  // namespace quillon::platform
