#include "platform/x11/X11FocusPublication.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillon::platform {

std::optional<std::int64_t> X11FocusPublication::launchStamp(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file(proc_ + "/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return startTime(stat);
}

std::optional<std::int64_t> X11FocusPublication::startTime(const std::string& stat) {
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses, so the
    // fields are counted from its last closing parenthesis; the state is field 3.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace quillon::platform
