#pragma once

#include <algorithm>
#include <cmath>

#include "host/core/DisplayPoint.h"

namespace quillon {

// A rectangle in global display coordinates (see DisplayPoint). A negative width or height
// is read the usual way: the rectangle spans from the origin in the other direction.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxX() const { return std::max(x, x + width); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    DisplayPoint centre() const { return {midX(), midY()}; }

    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    // No area: a point or a line, or a rectangle with a coordinate that is not a number.
    bool isEmpty() const { return !(maxX() - minX() > 0) || !(maxY() - minY() > 0); }

    // The minimum edges belong to the rectangle, the maximum edges do not, so tiled
    // rectangles never share a point.
    bool contains(DisplayPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    // The common part of two rectangles; empty (isEmpty) when they do not overlap.
    DisplayRect intersection(const DisplayRect& other) const {
        double left = std::max(minX(), other.minX());
        double top = std::max(minY(), other.minY());
        double right = std::min(maxX(), other.maxX());
        double bottom = std::min(maxY(), other.maxY());
        if (!(right > left) || !(bottom > top)) return DisplayRect{left, top, 0, 0};
        return DisplayRect{left, top, right - left, bottom - top};
    }

    bool operator==(const DisplayRect&) const = default;
};

}  // namespace quillon
