#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/DisplayRect.h"

namespace quillon {

// The shareable windows the viewer may pick, under stable ids. For now the record of one
// listed window and the rule that pairs a listed window with one of its application's
// windows live here (remote input finds its window again by the same rule); the listing
// itself joins them with the X11 layer.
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

    // How far, in points, a window's frame may lie from the listed one on each of minX, minY,
    // width and height and still be the same window.
    static constexpr double kGeometryTolerance = 2.0;

    // An application's window frame `window` lies within the tolerance of the listed `listed`;
    // a frame without area never matches.
    static bool geometryMatches(const DisplayRect& window, const DisplayRect& listed);

    // Which of an application's windows (their titles and frames, in the application's order,
    // absent where unreadable) is the listed window of `title` and `frame`: the one window of
    // matching geometry and an equal title (under canonical equivalence, untrimmed), else the
    // one window of matching geometry; none when neither is unique.
    static std::optional<std::size_t> matchIndex(const std::vector<std::optional<std::string>>& titles,
                                                 const std::vector<std::optional<DisplayRect>>& frames,
                                                 std::string_view title, const DisplayRect& frame);
};

}  // namespace quillon
