#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillon::platform {

// The parent of a process as the kernel reports it in <proc>/<pid>/stat; nothing when the
// process is gone or the entry cannot be read.
std::optional<std::int32_t> parentProcess(std::int32_t pid, const std::filesystem::path& proc = "/proc");

}  // namespace quillon::platform
