/*
 * Exercises ChildProcess and PipeIo by launching /bin/sh scripts: pipes are created and a
 * termination handler set before launch, then the child's input is closed and its output read to
 * the end before the status is awaited. Ended turns the handler's call from the waiter thread into
 * a bounded blocking wait. The tests cover exit codes and signals, stream passing, what the child
 * inherits, terminate, failed exec, the executable check and non-blocking pipe writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/ChildProcess.h"
#include "platform/process/PipeIo.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;

// Collects the termination report of the waiter thread.
struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> status;

    // The handler captures this, so it must not run after this Ended is destroyed; it stores the
    // status and wakes waiters under the mutex.
    ChildProcess::TerminationHandler handler() {
        return [this](int s) {
            std::lock_guard lock(mutex);
            status = s;
            changed.notify_all();
        };
    }
    // Returns nullopt if no status arrives within the bound, 10 s by default; a status already
    // stored returns at once.
    std::optional<int> wait(std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, bound, [&] { return status.has_value(); });
        return status;
    }
};

std::string readAll(UniqueFd& fd) {
    std::string out;
    char buffer[4096];
    std::error_code error;
    while (std::size_t n = PipeIo::readSome(fd.get(), buffer, error)) out.append(buffer, n);
    return out;
}

// Runs /bin/sh -c `script`; gives (status, standard output).
std::pair<std::optional<int>, std::string> runShell(const std::string& script) {
    ChildProcess child("/bin/sh", {"-c", script});
    auto ends = child.createPipes();
    Ended ended;
    child.setTerminationHandler(ended.handler());
    child.launch();
    // Closing the write end gives the shell end of file on its standard input, and output is read
    // to its end before waiting so the child never blocks on a full pipe.
    ends.input.reset();
    std::string output = readAll(ends.output);
    return {ended.wait(), output};
}

TEST(ChildProcess, ReportsExitCodeOrTheEndingSignal) {
    struct Case {
        const char* script;
        int status;
    };
    // The status is the exit code after a normal exit and the signal number after death by signal;
    // $$ is the shell itself, so each kill ends the shell.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -KILL $$", SIGKILL},
        {"kill -TERM $$", SIGTERM},
        {"kill -USR1 $$", SIGUSR1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runShell(c.script).first, c.status) << c.script;
    }
}

TEST(ChildProcess, PassesArgumentsAndStandardStreams) {
    // With sh -c the word after the script becomes $0, so the child prints "got hello zero".
    ChildProcess child("/bin/sh", {"-c", "read line; echo \"got $line $0\"; echo oops >&2", "zero"});
    auto ends = child.createPipes();
    Ended ended;
    child.setTerminationHandler(ended.handler());
    child.launch();
    // writeAll returns an error value that is false on success.
    ASSERT_FALSE(PipeIo::writeAll(ends.input.get(), "hello\n"));
    ends.input.reset();
    EXPECT_EQ(readAll(ends.output), "got hello zero\n");
    EXPECT_EQ(readAll(ends.errorOutput), "oops\n");
    EXPECT_EQ(ended.wait(), 0);
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.terminationStatus(), 0);
}

TEST(ChildProcess, ChildInheritsNoStrayDescriptorAndDefaultSignals) {
    PipeIo::ignoreBrokenPipeSignal();
    // A descriptor opened without close-on-exec, as a careless library might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // dup2 places a copy at 57 without close-on-exec, so exec alone would pass it on; the child
    // must still report it closed.
    const int high = ::dup2(stray, 57);
    ASSERT_EQ(high, 57);
    auto [status, output] =
        runShell("if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi; grep '^SigIgn' /proc/self/status");
    ::close(stray);
    ::close(high);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("closed"), std::string::npos) << output;
    // SIGPIPE (bit 12 of the ignored mask) is ignored here but must not be in the child.
    const auto at = output.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << output;
    // "SigIgn:\t" is 8 characters, followed by the mask as 16 hex digits, parsed in base 16.
    const unsigned long long ignored = std::stoull(output.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output;
}

TEST(ChildProcess, TerminateSendsSigtermOnlyWhileRunning) {
    // exec replaces the shell with sleep, so SIGTERM reaches sleep itself and is the status
    // reported.
    ChildProcess child("/bin/sh", {"-c", "exec sleep 30"});
    auto ends = child.createPipes();
    Ended ended;
    child.setTerminationHandler(ended.handler());
    EXPECT_FALSE(child.terminate());  // not launched
    child.launch();
    EXPECT_TRUE(child.isRunning());
    EXPECT_GT(child.pid(), 0);
    EXPECT_TRUE(child.terminate());
    EXPECT_EQ(ended.wait(), SIGTERM);
    EXPECT_FALSE(child.isRunning());
    EXPECT_FALSE(child.terminate());  // reaped: its id may belong to someone else now
}

TEST(ChildProcess, AFailedExecIsALaunchErrorAndNothingRuns) {
    const auto path = std::filesystem::temp_directory_path() / ("quillon-not-a-program-" + std::to_string(::getpid()));
    // The contents are not an executable format, so exec fails while owner_all still makes
    // isExecutableFile accept the file.
    std::ofstream(path) << "\x01\x02 not an executable format";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ChildProcess child(path, {"host"});
    auto ends = child.createPipes();
    bool called = false;
    child.setTerminationHandler([&](int) { called = true; });
    EXPECT_TRUE(ChildProcess::isExecutableFile(path));
    // The failure surfaces as a std::system_error from launch itself, and the handler is never
    // called.
    EXPECT_THROW(child.launch(), std::system_error);
    EXPECT_FALSE(child.isRunning());
    EXPECT_FALSE(child.terminate());
    // The child's pipe ends were closed with the failed launch, so ours see the end at once.
    EXPECT_EQ(readAll(ends.output), "");
    EXPECT_FALSE(called);
    std::filesystem::remove(path);
}

TEST(ChildProcess, OnlyRegularExecutableFilesCount) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto plain = dir / ("quillon-plain-" + std::to_string(::getpid()));
    std::ofstream(plain) << "#!/bin/sh\n";
    // Without an execute bit even a script with a #! line is rejected; directories and missing
    // paths are too.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(ChildProcess::isExecutableFile(plain));
    EXPECT_FALSE(ChildProcess::isExecutableFile(dir));
    EXPECT_FALSE(ChildProcess::isExecutableFile(dir / "quillon-no-such-file"));
    EXPECT_TRUE(ChildProcess::isExecutableFile("/bin/sh"));
    std::filesystem::remove(plain);
}

TEST(PipeIo, FullNonBlockingPipeFailsInsteadOfBlockingAndGoneReaderIsEpipe) {
    PipeIo::ignoreBrokenPipeSignal();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read(fds[0]), write(fds[1]);
    ASSERT_FALSE(PipeIo::makeNonBlocking(write.get()));
    // Asks for 1 << 20 bytes (1 MiB) and returns the capacity actually set, at least the
    // 65536-byte Linux default.
    const std::size_t capacity = PipeIo::growCapacity(write.get(), 1 << 20);
    EXPECT_GE(capacity, 65536u);
    const std::string big(capacity + 1, 'x');
    // An empty pipe holds capacity bytes, so capacity + 1 cannot all fit; with nobody reading, the
    // non-blocking write fails with EAGAIN instead of waiting.
    EXPECT_EQ(PipeIo::writeAll(write.get(), big), std::errc::resource_unavailable_try_again);
    read.reset();
    // With the read end closed the write fails with EPIPE; ignoring SIGPIPE at the start keeps
    // that signal from ending the test process.
    EXPECT_EQ(PipeIo::writeAll(write.get(), "x"), std::errc::broken_pipe);
}

}  // namespace
}  // namespace quillon::platform
