#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/input/FocusPublication.h"

namespace quillon::platform {

// On X11 the keyboard focus is the server's, never hidden inside an application, so there is
// nothing to ask an application to publish: readiness is always `notSettable` and a request
// `unsupported`. What a request depends on still answers truthfully: no screen reader changes
// what X reports, and a process's launch is its start time in /proc.
class X11FocusPublication : public FocusPublication {
public:
    // `proc` is the process table's mount point (tests point it elsewhere).
    explicit X11FocusPublication(std::string proc = "/proc") : proc_(std::move(proc)) {}

    bool screenReaderEnabled() override { return false; }
    std::optional<std::int64_t> launchStamp(std::int32_t pid) override;
    Readiness readiness(std::int32_t) override { return Readiness::notSettable; }
    AccessibilityStatus request(std::int32_t) override { return AccessibilityStatus::unsupported; }

    // The start time (field 22, clock ticks after boot) in the text of /proc/<pid>/stat.
    static std::optional<std::int64_t> startTime(const std::string& stat);

private:
    std::string proc_;
};

}  // namespace quillon::platform
