#include "platform/pulse/ParentProcess.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace quillon::platform {

std::optional<std::int32_t> parentProcess(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file(proc / std::to_string(pid) / "stat");
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    const std::string stat = content.str();
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses of its own,
    // so the fields are counted from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    std::string ppid;
    if (!(fields >> state >> ppid)) return std::nullopt;
    std::int32_t parent = 0;
    const auto [end, ec] = std::from_chars(ppid.data(), ppid.data() + ppid.size(), parent);
    if (ec != std::errc() || end != ppid.data() + ppid.size() || parent < 0) return std::nullopt;
    return parent;
}

}  // namespace quillon::platform
