#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/session/HelperProcess.h"

namespace quillon {

// Starts transport helpers: the process layer the link runs on. The composition root passes
// the platform's launcher in; it must outlive every `create` call that uses it.
class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;

    // True when `path` names a regular file this process may execute.
    virtual bool isExecutableFile(const std::filesystem::path& path) const = 0;

    // A child that will run `executable` with `arguments` (argv[1]...), not yet started; the
    // environment and working directory are inherited.
    virtual std::unique_ptr<HelperProcess> prepare(std::filesystem::path executable,
                                                   std::vector<std::string> arguments) = 0;
};

}  // namespace quillon
