#pragma once

#include <cstdint>
#include <optional>

#include "host/core/DisplayRect.h"

namespace quillon {

// One row of the on-screen window list, front to back. Every field is absent when the
// system did not give it or gave it in a form that does not convert exactly (a fractional
// window number, a pid out of range): an absent field never matches anything.
struct WindowListRow {
    std::optional<DisplayRect> bounds;
    // 0 for normal application windows; menus, docks, panels and other always-on-top
    // surfaces sit on other layers.
    std::optional<std::int64_t> layer;
    // 0 is fully transparent, 1 or more fully opaque.
    std::optional<double> alpha;
    // The window server's number of the window (the X11 window id).
    std::optional<std::uint32_t> number;
    std::optional<std::int32_t> ownerPID;

    bool operator==(const WindowListRow&) const = default;
};

}  // namespace quillon
