#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillon::platform {

struct ChildProcess::State {
    mutable std::mutex mutex;
    pid_t pid = 0;
    bool launched = false;
    bool reaped = false;
    std::optional<int> status;
    TerminationHandler onTermination;
};

namespace {

std::system_error systemError(int code, const char* what) {
    return std::system_error(code, std::generic_category(), what);
}

// A pipe whose both ends are close-on-exec and above the standard descriptors, so the child's
// dup2 onto 0, 1 and 2 always makes a fresh, inheritable copy.
std::pair<UniqueFd, UniqueFd> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw systemError(errno, "pipe");
    UniqueFd read(fds[0]), write(fds[1]);
    auto lift = [](UniqueFd& fd) {
        if (fd.get() > STDERR_FILENO) return;
        const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw systemError(errno, "fcntl(F_DUPFD_CLOEXEC)");
        fd = UniqueFd(moved);
    };
    lift(read);
    lift(write);
    return {std::move(read), std::move(write)};
}

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return raw;
}

}  // namespace

// Waits for the child to end without reaping it, then reaps it under the lock that
// `terminate` takes, so a signal can never reach a recycled process id.
void ChildProcess::waitForChild(std::shared_ptr<State> state, int pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        break;  // ECHILD: someone else reaped it; it has ended all the same
    }
    TerminationHandler handler;
    int status = -1;
    {
        std::lock_guard lock(state->mutex);
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &raw, 0);
        } while (got < 0 && errno == EINTR);
        if (got == pid) {
            status = decodeStatus(raw);
        } else if (info.si_pid == pid) {
            // Reaped behind our back; waitid still told us how it ended (exit code or signal).
            status = info.si_status;
        }
        state->reaped = true;
        state->status = status;
        handler = std::move(state->onTermination);
    }
    if (handler) handler(status);
}

ChildProcess::ChildProcess(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), state_(std::make_shared<State>()) {}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

ChildProcess::ParentEnds ChildProcess::createPipes() {
    auto [inRead, inWrite] = makePipe();
    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();
    childInput_ = std::move(inRead);
    childOutput_ = std::move(outWrite);
    childErrorOutput_ = std::move(errWrite);
    return ParentEnds{std::move(inWrite), std::move(outRead), std::move(errRead)};
}

void ChildProcess::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->onTermination = std::move(handler);
}

void ChildProcess::launch() {
    // Our copies of the child's ends go away whatever happens, so the parent sees end of
    // stream once the child (and only the child) closes them.
    UniqueFd input = std::move(childInput_);
    UniqueFd output = std::move(childOutput_);
    UniqueFd errorOutput = std::move(childErrorOutput_);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->launched) throw systemError(EALREADY, "launch");
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
        throw systemError(rc, "posix_spawn_file_actions_init");
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw systemError(rc, "posix_spawnattr_init");
    }
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    int rc = 0;
    auto check = [&](int result, const char* what) {
        if (result != 0) throw systemError(result, what);
    };
    if (input) check(posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO), "adddup2");
    if (output) check(posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO), "adddup2");
    if (errorOutput) check(posix_spawn_file_actions_adddup2(&actions, errorOutput.get(), STDERR_FILENO), "adddup2");
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec must not leak into the helper.
    check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1), "addclosefrom");
#endif
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attributes, &all), "setsigdefault");
    check(posix_spawnattr_setsigmask(&attributes, &none), "setsigmask");
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "setflags");

    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments_.size() + 1);
    argvStorage.push_back(executable_.string());
    for (const auto& a : arguments_) argvStorage.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec as the result of posix_spawn itself.
    rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attributes, argv.data(), environ);
    if (rc != 0) throw systemError(rc, "posix_spawn");

    {
        std::lock_guard lock(state_->mutex);
        state_->pid = pid;
        state_->launched = true;
    }
    std::thread(waitForChild, state_, pid).detach();
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->launched && !state_->reaped;
}

std::optional<int> ChildProcess::terminationStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

bool ChildProcess::terminate() {
    std::lock_guard lock(state_->mutex);
    if (!state_->launched || state_->reaped) return false;
    return ::kill(state_->pid, SIGTERM) == 0;
}

int ChildProcess::pid() const {
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}

}  // namespace quillon::platform
