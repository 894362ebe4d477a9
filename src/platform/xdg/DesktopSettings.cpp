/*
 * Finds the first candidate settings program that is executable and starts it with posix_spawn,
 * adding the arguments for the requested pane. The child gets /dev/null as standard input, and
 * every descriptor above standard error is closed. A detached thread waits for the child so that
 * no zombie is left behind, while open returns at once.
 */
#include "platform/xdg/DesktopSettings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "runtime/Log.h"

extern char** environ;

namespace quillon::platform {

namespace {

// Owns the spawn file actions so that they are destroyed on every return path of open.
struct SettingsFileActions {
    posix_spawn_file_actions_t actions;
    SettingsFileActions() { posix_spawn_file_actions_init(&actions); }
    ~SettingsFileActions() { posix_spawn_file_actions_destroy(&actions); }
    SettingsFileActions(const SettingsFileActions&) = delete;
    SettingsFileActions& operator=(const SettingsFileActions&) = delete;
};

}  // namespace

std::vector<DesktopSettings::Program> DesktopSettings::knownPrograms() {
    // The Xfce manager has no pane arguments, so it opens at its main window for either pane.
    return {
        {"/usr/bin/gnome-control-center", {"privacy"}, {"universal-access"}},
        {"/usr/bin/systemsettings", {}, {"kcm_access"}},
        {"/usr/bin/xfce4-settings-manager", {}, {}},
    };
}

DesktopSettings::DesktopSettings(std::vector<Program> candidates) : candidates_(std::move(candidates)) {}

std::optional<DesktopSettings::Program> DesktopSettings::locate() const {
    for (const auto& candidate : candidates_) {
        // A path that is missing or not executable for this user passes on to the next candidate.
        if (::access(candidate.path.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool DesktopSettings::open(Pane pane) const {
    auto log = runtime::log::get("permissions");
    const auto program = locate();
    if (!program) {
        log->info("settings: no desktop settings application is installed");
        return false;
    }
    std::vector<std::string> words = {program->path};
    const auto& extra = pane == Pane::privacy ? program->privacyArguments : program->accessibilityArguments;
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of words, which must stay alive until posix_spawn returns.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    SettingsFileActions files;
    if (posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1) != 0) {
        return false;
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->path.c_str(), &files.actions, nullptr, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno, so that number is what gets
    // logged.
    if (spawned != 0) {
        log->warn("settings: {} could not be started (errno {})", program->path, spawned);
        return false;
    }
    // The settings window lives as long as the user keeps it; only its exit status is collected.
    std::thread([pid] {
        int status = 0;
        // waitpid is retried when a signal interrupts it; any other failure ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace quillon::platform
