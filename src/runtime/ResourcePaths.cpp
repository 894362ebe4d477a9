/*
 * Every path derives from prefix(): the test override when it is set, otherwise the parent of the
 * executable's folder, read through /proc/self/exe.
 */
#include "runtime/ResourcePaths.h"

#include <mutex>

namespace runtime {

namespace {
std::mutex gMutex;
std::filesystem::path gOverride;
}  // namespace

std::filesystem::path ResourcePaths::executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link can't be read, this result is empty, prefix() is empty too, and the other paths
    // become relative, such as "libexec/quillon".
    if (ec) return {};
    return exe.parent_path();
}

std::filesystem::path ResourcePaths::prefix() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty()) return gOverride;
    }
    return executableDirectory().parent_path();
}

std::filesystem::path ResourcePaths::libexec() { return prefix() / "libexec" / "quillon"; }
std::filesystem::path ResourcePaths::share() { return prefix() / "share" / "quillon"; }
std::filesystem::path ResourcePaths::locale() { return share() / "locale"; }

void ResourcePaths::overridePrefix(std::filesystem::path prefix) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(prefix);
}

}  // namespace runtime
