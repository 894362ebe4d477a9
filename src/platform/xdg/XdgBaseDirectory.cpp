/*
 * Resolves the user configuration folder through an injected environment lookup.
 */
#include "platform/xdg/XdgBaseDirectory.h"

namespace quillon::platform {

std::optional<std::filesystem::path> XdgBaseDirectory::configHome(const EnvironmentLookup& getenv) {
    if (const char* config = getenv("XDG_CONFIG_HOME"); config != nullptr) {
        std::filesystem::path path(config);
        if (path.is_absolute()) return path;
    }
    // A relative XDG_CONFIG_HOME falls through to HOME: XDG_CONFIG_HOME=cfg with HOME=/h gives
    // /h/.config.
    if (const char* home = getenv("HOME"); home != nullptr) {
        std::filesystem::path path(home);
        if (path.is_absolute()) return path / ".config";
    }
    return std::nullopt;
}

}  // namespace quillon::platform
