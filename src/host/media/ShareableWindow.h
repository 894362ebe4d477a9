#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/DisplayRect.h"

namespace quillon {

// One window as the desktop's window list reports it, before the catalog decides whether it
// may be offered. Fields the desktop did not give, or gave in an unusable form, are absent.
struct ShareableWindow {
    // The application that owns the window.
    struct Application {
        std::int32_t pid = 0;
        std::string applicationName;
        std::string bundleIdentifier;  // empty when the application has none

        bool operator==(const Application&) const = default;
    };

    std::uint32_t windowID = 0;  // the window server's number (the X11 window id)
    std::optional<Application> owningApplication;
    std::int64_t windowLayer = 0;      // 0 for ordinary application windows
    std::optional<std::string> title;  // valid UTF-8, exactly as the window names itself
    DisplayRect frame;                 // global display coordinates
    bool onScreen = false;             // false when minimised or otherwise not shown

    bool operator==(const ShareableWindow&) const = default;
};

}  // namespace quillon
