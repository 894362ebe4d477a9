#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/session/HelperLauncher.h"

namespace quillon::platform {

// The transport link's process layer over ChildProcess and plain pipes: posix_spawn, a
// non-blocking input pipe grown towards the asked capacity, and SIGPIPE ignored process-wide
// (Linux has no per-descriptor switch) unless the application handles it itself.
class LinuxHelperLauncher : public HelperLauncher {
public:
    bool isExecutableFile(const std::filesystem::path& path) const override;
    std::unique_ptr<HelperProcess> prepare(std::filesystem::path executable,
                                           std::vector<std::string> arguments) override;
};

}  // namespace quillon::platform
