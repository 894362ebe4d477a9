#pragma once

#include <filesystem>
#include <string_view>

namespace quillon::platform {

// Replaces a small file in one step: the content goes to a temporary file beside it, is flushed
// to disk and renamed over the old one, so a reader (or a crash) sees the old file or the new
// one, never a part. Makes the missing folders. Throws std::system_error.
struct AtomicFile {
    static void write(const std::filesystem::path& path, std::string_view content);
};

}  // namespace quillon::platform
