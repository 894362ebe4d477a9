#pragma once

#include <filesystem>

namespace runtime {

// Where the host's files live, found from the running executable (never PATH or the working
// directory). The install tree mirrors an application bundle:
//   <prefix>/bin/quillon-host
//   <prefix>/libexec/quillon/Quillon.Transport
//   <prefix>/share/quillon/...            resources, guides
//   <prefix>/share/quillon/locale/...     translation catalogs
class ResourcePaths {
public:
    // The prefix: the parent of the executable's folder, unless a test set another.
    static std::filesystem::path prefix();
    static std::filesystem::path executableDirectory();
    static std::filesystem::path libexec();
    static std::filesystem::path share();
    static std::filesystem::path locale();

    // For tests: use `prefix` instead of the one found from the executable; an empty path
    // restores the default.
    static void overridePrefix(std::filesystem::path prefix);
};

}  // namespace runtime
