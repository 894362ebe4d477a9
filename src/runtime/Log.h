#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace runtime::log {

// The host's log subsystem; categories are "Transport", "WindowCatalog", "window-list",
// "audio", "Input" and "login".
inline constexpr std::string_view kHostSubsystem = "dev.brenvik.quillon.mac-host";

// The logger of one category of a subsystem, created on first use and shared afterwards.
// Its name is "subsystem/category".
std::shared_ptr<spdlog::logger> get(std::string_view category, std::string_view subsystem = kHostSubsystem);

struct Entry {
    std::string logger;  // "subsystem/category"
    spdlog::level::level_enum level;
    std::string text;
};

// Captures every line logged while it lives, from any logger; for tests.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<Entry> entries() const;
    // The texts logged by one category ("Transport"), in order.
    std::vector<std::string> lines(std::string_view category) const;
    void clear();

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace runtime::log
