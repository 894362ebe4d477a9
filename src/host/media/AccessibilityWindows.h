#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/AccessibilityElement.h"
#include "host/core/DisplayRect.h"

namespace quillon {

// The input side's accessibility windows, as the window catalog reads them. Every read the
// catalog makes of the input side goes through this one set of calls, so pointing the catalog
// at another input interface takes a few lines where the catalog is built. All calls come from
// the main thread; none of them throws.
struct AccessibilityWindows {
    // An application's window list: code 0 with the list, 0 without one when the value was
    // unusable, or the failure code of the read.
    struct WindowList {
        std::int32_t code = 0;
        std::optional<std::vector<AccessibilityElement>> windows;
    };

    // The host may read other applications' windows (and post input to them).
    std::function<bool()> trusted;
    // The accessibility windows of the application with this process id, in its own order.
    std::function<WindowList(std::int32_t pid)> windows;
    // A window's title; absent when it cannot be read or is not text.
    std::function<std::optional<std::string>(AccessibilityElement)> title;
    // A window's frame in global display coordinates; absent when it cannot be read.
    std::function<std::optional<DisplayRect>(AccessibilityElement)> frame;
};

}  // namespace quillon
