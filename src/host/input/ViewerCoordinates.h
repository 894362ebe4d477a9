#pragma once

#include <algorithm>

#include "host/core/DisplayPoint.h"
#include "host/core/DisplayRect.h"

namespace quillon {

// Where the viewer's coordinates land in the target's frame. Every result lies inside the
// frame (the maximum edges excluded), so the pointer check that follows never fails on the
// mapping alone.
struct ViewerCoordinates {
    // Viewer fractions (0…1) of the frame; 1 gives the last point, and a frame narrower than
    // one point gives its minimum edge.
    static DisplayPoint absolute(const DisplayRect& frame, double x, double y) {
        return {
            std::min(std::max(frame.minX(), frame.maxX() - 1), std::max(frame.minX(), frame.minX() + x * frame.width)),
            std::min(std::max(frame.minY(), frame.maxY() - 1),
                     std::max(frame.minY(), frame.minY() + y * frame.height))};
    }

    // A point, typically the pointer, moved into the frame.
    static DisplayPoint clamped(const DisplayRect& frame, DisplayPoint p) {
        return {std::min(std::max(frame.minX(), frame.maxX() - 1), std::max(frame.minX(), p.x)),
                std::min(std::max(frame.minY(), frame.maxY() - 1), std::max(frame.minY(), p.y))};
    }

    // The pointer moved by whole points and kept inside the frame; here a frame narrower than
    // one point gives its maximum edge less one.
    static DisplayPoint moved(const DisplayRect& frame, DisplayPoint cursor, double dx, double dy) {
        return {std::min(frame.maxX() - 1, std::max(frame.minX(), cursor.x + dx)),
                std::min(frame.maxY() - 1, std::max(frame.minY(), cursor.y + dy))};
    }
};

}  // namespace quillon
