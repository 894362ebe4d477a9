#pragma once

#include <filesystem>
#include <optional>

#include "runtime/Bundle.h"

namespace quillon::platform {

// The user's configuration folder of the XDG Base Directory Specification.
struct XdgBaseDirectory {
    using EnvironmentLookup = runtime::Bundle::EnvironmentLookup;

    // $XDG_CONFIG_HOME when it is an absolute path (a relative one is invalid and ignored), else
    // $HOME/.config; none when neither is usable.
    static std::optional<std::filesystem::path> configHome(const EnvironmentLookup& getenv);
};

}  // namespace quillon::platform
