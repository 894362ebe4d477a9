#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillon::platform {

// The desktop's own settings application, opened at a pane where the desktop has one: GNOME's
// control centre, KDE's system settings or the Xfce settings manager, whichever is installed.
// Programs are started from absolute paths with an argument vector (no shell, no PATH), with
// standard input on /dev/null and no other inherited descriptors.
class DesktopSettings {
public:
    enum class Pane { privacy, accessibility };

    struct Program {
        std::string path;
        std::vector<std::string> privacyArguments;
        std::vector<std::string> accessibilityArguments;
    };

    // The known settings programs, in the order they are tried.
    static std::vector<Program> knownPrograms();

    DesktopSettings() : DesktopSettings(knownPrograms()) {}
    explicit DesktopSettings(std::vector<Program> candidates);

    // The first candidate that is executable, or none.
    std::optional<Program> locate() const;

    // Starts the settings program at `pane`; false when none is installed or it could not be
    // started. Does not wait for it.
    bool open(Pane pane) const;

private:
    std::vector<Program> candidates_;
};

}  // namespace quillon::platform
