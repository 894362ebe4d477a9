#pragma once

#include <cstdint>
#include <string>

#include "host/core/DisplayRect.h"
#include "host/media/WindowCatalog.h"

namespace quillon {

// The window that input is for, as the session controller builds it from the window catalog.
struct InputTarget {
    std::string id;              // the window catalog's id
    std::int32_t pid = 0;        // the owning application
    std::string title;           // as listed
    DisplayRect frame;           // global display coordinates
    std::uint32_t windowID = 0;  // the window server's number of the window

    static InputTarget of(const WindowCatalog::Entry& entry) {
        return InputTarget{entry.id, entry.pid, entry.title, entry.frame, entry.window};
    }

    bool operator==(const InputTarget&) const = default;
};

}  // namespace quillon
