#include "support/x11/TestProcess.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillon::testing {

namespace {

int remainingMillis(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// utime + stime of a live process, from /proc/<pid>/stat (fields 14 and 15, in clock ticks).
std::optional<std::chrono::nanoseconds> procCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            const long ticks = ::sysconf(_SC_CLK_TCK);
            return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / ticks);
        }
    }
    return std::nullopt;
}

}  // namespace

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& arguments, Options options) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.pipeOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string logPath = options.logPath.empty() ? "/dev/null" : options.logPath;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeInput) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    // The child starts with default signal handling, whatever the test process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // setpriv arms the parent-death signal and then execs the program in place (same pid), so
    // the program ends with the test program even when the test is killed on its time-out and no
    // destructor runs. SIGTERM rather than SIGKILL lets an X server remove its lock and socket.
    // The signal follows the thread that spawned it; tests spawn from their main thread.
    // A path under /proc/self names this process's own files, but setpriv would read it as its
    // own: resolve it here.
    std::string path = program;
    if (path.starts_with("/proc/self/")) {
        std::error_code error;
        if (auto resolved = std::filesystem::read_symlink(path, error); !error) path = resolved.string();
    }
    std::vector<std::string> argvText = {"setpriv", "--pdeathsig", "TERM", "--", path};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra entries replace inherited ones of the same name: the C library reads the first.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const std::string& extra) { return nameOf(extra) == nameOf(entry); });
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawnp(&pid_, "setpriv", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.pipeInput) ::close(inPipe[0]);
    if (options.pipeOutput) ::close(outPipe[1]);
    if (spawned != 0) {
        if (options.pipeInput) ::close(inPipe[1]);
        if (options.pipeOutput) ::close(outPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    input_ = options.pipeInput ? inPipe[1] : -1;
    output_ = options.pipeOutput ? outPipe[0] : -1;
    pidfd_ = ::pidfd_open(pid_, 0);
}

TestProcess::~TestProcess() {
    stop();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMillis(deadline));
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool TestProcess::write(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<int> TestProcess::wait(std::chrono::milliseconds bound) {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ >= 0 && ::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
    if (const auto cpu = procCpu(pid_)) finalCpu_ = *cpu;  // still a zombie: its times are readable
    int raw = 0;
    rusage usage{};
    if (::wait4(pid_, &raw, pidfd_ >= 0 ? 0 : WNOHANG, &usage) != pid_) return std::nullopt;
    finalCpu_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

int TestProcess::stop(std::chrono::milliseconds grace) {
    if (status_) return *status_;
    if (pid_ < 0) return -1;
    // Signalled through the pidfd, so a reused process id is never hit.
    if (pidfd_ >= 0) ::pidfd_send_signal(pidfd_, SIGTERM, nullptr, 0);
    if (const auto ended = wait(grace)) return *ended;
    if (pidfd_ >= 0) ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
    return wait(std::chrono::seconds(30)).value_or(-1);
}

std::chrono::nanoseconds TestProcess::cpuTime() {
    if (status_) return finalCpu_;
    return procCpu(pid_).value_or(finalCpu_);
}

}  // namespace quillon::testing
