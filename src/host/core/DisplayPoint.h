#pragma once

namespace quillon {

// A point in global display coordinates: the space of window frames, the window list and
// posted pointer events, origin at the top left of the primary screen, y growing downwards.
struct DisplayPoint {
    double x = 0;
    double y = 0;

    bool operator==(const DisplayPoint&) const = default;
};

}  // namespace quillon
