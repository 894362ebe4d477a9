/*
 * Runs a private PulseAudio daemon for a test. start makes a fresh directory under /tmp and spawns
 * pulseaudio in daemon mode with a null sink and a unix socket inside that directory. It then
 * waits for the starting process to exit and reads the daemon's pid file. stop, freeze and thaw
 * act on that pid with signals and do nothing while no pid is known. The destructor stops the
 * daemon hard and removes the directory.
 */
#include "support/pulse/PulseServerFixture.h"
#include "support/pulse/ProcessExit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::testing {

namespace {

// Upper bound in milliseconds for each wait on the daemon's exit.
constexpr int kExitBoundMs = 10000;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

PulseServerFixture::~PulseServerFixture() {
    stop(true);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void PulseServerFixture::start() {
    char pattern[] = "/tmp/quillon-pulse-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string run = dir_ + "/run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    const std::string socket = dir_ + "/native";
    server_ = "unix:" + socket;

    // --daemonize=yes: the started process returns once the daemon is ready, and the daemon
    // writes its pid into the runtime directory.
    std::vector<std::string> args = {"pulseaudio",
                                     "--daemonize=yes",
                                     "--exit-idle-time=-1",
                                     "-n",
                                     "--system=no",
                                     "--disallow-exit",
                                     "--use-pid-file=yes",
                                     "--log-target=file:" + dir_ + "/pulse.log",
                                     std::string("--load=module-null-sink sink_name=") + kSink,
                                     "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    // HOME and both XDG variables point inside the fresh directory, so the daemon looks for its
    // configuration and runtime files there.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + run,
                                    "XDG_CONFIG_HOME=" + dir_ + "/config"};
    // The mark by which the test run finds what its tests left running.
    if (const char* mark = std::getenv("QUILLON_TEST_RUN")) env.push_back(std::string("QUILLON_TEST_RUN=") + mark);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t starter = -1;
    const int rc = ::posix_spawn(&starter, "/usr/bin/pulseaudio", nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) throw std::runtime_error(std::string("cannot start pulseaudio: ") + std::strerror(rc));
    int status = 0;
    while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("pulseaudio did not start: " + log());
    }
    // The pid file is under run/pulse because XDG_RUNTIME_DIR is run; atoi gives 0 for an empty or
    // unread file, and the next check rejects that.
    const auto pidText = readFile(run + "/pulse/pid");
    pid_ = static_cast<pid_t>(std::atoi(pidText.c_str()));
    if (pid_ <= 0) throw std::runtime_error("pulseaudio wrote no pid");
}

void PulseServerFixture::stop(bool hard) {
    // Nothing happens without a pid; otherwise SIGCONT goes first, so a frozen daemon can act on
    // SIGTERM.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, hard ? SIGKILL : SIGTERM);
    // A soft stop that outlasts the bound escalates to SIGKILL; pid_ is cleared either way, so a
    // second stop does nothing.
    if (!waitForExit(pid_, kExitBoundMs) && !hard) {
        ::kill(pid_, SIGKILL);
        waitForExit(pid_, kExitBoundMs);
    }
    pid_ = -1;
}

void PulseServerFixture::freeze() {
    // SIGSTOP cannot be caught, so the daemon stops answering clients until thaw or stop sends
    // SIGCONT.
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PulseServerFixture::thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Empty before start, when there is no directory yet.
std::string PulseServerFixture::log() const { return dir_.empty() ? "" : readFile(dir_ + "/pulse.log"); }

}  // namespace quillon::testing
