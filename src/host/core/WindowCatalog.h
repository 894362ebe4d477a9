#pragma once

#include <cstdint>
#include <string>

#include "host/core/DisplayRect.h"

namespace quillon {

// The shareable windows the viewer may pick, under stable ids. For now only the record of
// one listed window lives here; the catalog itself (listing, stable ids, pairing each window
// with its accessibility window) joins it with the X11 layer.
class WindowCatalog {
public:
    // One offered window: a plain value.
    struct Entry {
        // The window server's number of a listed window (the X11 window id); capture and
        // the input checks identify the window by it.
        using WindowNumber = std::uint32_t;

        std::string id;           // stable across listings while the window stays the same
        WindowNumber window = 0;  // the captured window
        std::string title;        // exactly as reported, not trimmed
        std::string application;  // the owning application's name
        std::int32_t pid = 0;     // the owning application's process id
        DisplayRect frame;        // global display coordinates when the entry was built
        bool minimized = false;   // not on screen

        bool operator==(const Entry&) const = default;
    };
};

}  // namespace quillon
