/*
 * Drives a separate tone-player program through a line protocol. The constructor spawns it with
 * one pipe on its stdin and another on its stdout. send writes one command line, and expect reads
 * replies through readLine until one starts with the awaited prefix. play, retune and child each
 * send a command and wait for its reply. A reply starting with error, or no matching reply within
 * the bound, becomes an exception.
 */
#include "support/pulse/TonePlayer.h"
#include "support/pulse/ProcessExit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillon::testing {

namespace {

// Longest wait for any one expected reply.
constexpr auto kBound = std::chrono::seconds(10);

// std::to_string prints six decimals, so 440 is sent as 440.000000.
std::string number(double value) { return std::to_string(value); }

}  // namespace

TonePlayer::TonePlayer(const std::string& server) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 actions below still
    // give the child its ends on stdin and stdout.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> args = {"quillon_tone_player", "--server", server};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, QUILLON_TONE_PLAYER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are closed just above, so end of file on either pipe follows the other
    // process closing its end.
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) throw std::runtime_error(std::string("cannot start the tone player: ") + std::strerror(rc));
}

TonePlayer::~TonePlayer() {
    if (in_ >= 0) {
        send("quit");
        ::close(in_);
    }
    if (pid_ > 0) {
        // It ends its children and itself once its input closes; a bound keeps a stuck one from
        // holding the test.
        if (!waitForExit(pid_, 5000)) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
}

void TonePlayer::send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("the tone player is gone");
    }
}

void TonePlayer::play(double frequency) {
    send("play " + number(frequency));
    expect("playing");
}

std::chrono::nanoseconds TonePlayer::retune(double frequency) {
    send("tone " + number(frequency));
    // The reply is "tone " followed by a count of nanoseconds; substr(5) skips that prefix before
    // parsing.
    return std::chrono::nanoseconds(std::stoll(expect("tone ").substr(5)));
}

pid_t TonePlayer::child(double frequency) {
    send("child " + number(frequency));
    // The first reply carries the new process id after "child "; a second reply confirms that it
    // is playing.
    const auto pid = static_cast<pid_t>(std::stol(expect("child ").substr(6)));
    expect("child-playing");
    return pid;
}

std::string TonePlayer::expect(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is handed to readLine, so the whole wait, across lines with other
        // prefixes, stays within kBound.
        if (left.count() <= 0) break;
        const auto line = readLine(left);
        if (!line) break;
        // rfind(x, 0) == 0 tests for a prefix; lines that match neither are skipped.
        if (line->rfind("error", 0) == 0) throw std::runtime_error("tone player: " + *line);
        if (line->rfind(prefix, 0) == 0) return *line;
    }
    throw std::runtime_error("tone player did not answer " + prefix);
}

std::optional<std::string> TonePlayer::readLine(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        // Complete lines left over from an earlier read are returned before any new read; the
        // newline is dropped and any rest stays buffered.
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            auto line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{out_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[256];
        const auto n = ::read(out_, chunk, sizeof chunk);
        // End of file or a read error ends the wait the same way a timeout does.
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace quillon::testing
