/*
 * Opens a web address by running xdg-open as a child process. open checks the scheme with
 * isWebAddress, takes the program from the options or from locate, spawns it, and leaves the wait
 * for its exit to a detached thread. The coroutine then races that exit against the settle timer,
 * so only an xdg-open that exits non-zero before the timer reports failure.
 */
#include "platform/xdg/XdgOpenBrowser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <variant>
#include <vector>

#include <boost/url/parse.hpp>

#include "runtime/Log.h"
#include "runtime/OneShot.h"

// The child gets this process's whole environment.
extern char** environ;

namespace quillon::platform {

namespace {

// Owns the spawn file actions, so every early co_return destroys them.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// The child's exit code, or -1 when it ended by a signal or could not be waited for.
int reap(pid_t pid) {
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

XdgOpenBrowser::XdgOpenBrowser(Options options) : options_(std::move(options)) {}

bool XdgOpenBrowser::isWebAddress(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

std::optional<std::string> XdgOpenBrowser::locate() {
    for (const char* candidate : {"/usr/bin/xdg-open", "/bin/xdg-open"}) {
        if (::access(candidate, X_OK) == 0) return std::string(candidate);
    }
    return std::nullopt;
}

runtime::Awaitable<bool> XdgOpenBrowser::open(std::string url) {
    auto log = runtime::log::get("login");
    if (!isWebAddress(url)) {
        log->warn("browser: refused to open an address that is not http or https");
        co_return false;
    }
    auto program = options_.program.empty() ? locate() : std::optional<std::string>(options_.program);
    if (!program) {
        log->warn("browser: xdg-open was not found");
        co_return false;
    }

    FileActions files;
    // In the child, standard input reads /dev/null and every descriptor above standard error is
    // closed. If either action cannot be recorded, nothing is started.
    if (posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1) != 0) {
        co_return false;
    }
    std::string argv0 = "xdg-open";
    // argv points into argv0 and into url, which the coroutine frame owns, so both outlive the
    // spawn call.
    std::vector<char*> argv = {argv0.data(), url.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->c_str(), &files.actions, nullptr, argv.data(), environ);
    if (spawned != 0) {
        log->warn("browser: xdg-open could not be started (errno {})", spawned);
        co_return false;
    }

    // A thread of its own waits for the child: xdg-open may stay until the browser it started
    // ends, which must hold neither the caller nor a pool thread.
    runtime::OneShot<int> exited;
    std::thread([pid, exited] { exited.resume(reap(pid)); }).detach();

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer settle(co_await asio::this_coro::executor, options_.settle);
    // Index 0 means the child exited before the timer. When the timer wins, xdg-open is taken to
    // have handed the address on, and true is returned.
    auto outcome = co_await (exited.wait() || settle.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) {
        const int code = std::get<0>(outcome);
        // A child that ended by a signal or could not be waited for arrives as -1, which also
        // counts as failure.
        if (code != 0) {
            log->warn("browser: xdg-open failed with exit status {}", code);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace quillon::platform
