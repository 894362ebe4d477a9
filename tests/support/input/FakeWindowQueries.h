#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/input/WindowQueries.h"

namespace quillon::testing {

// A scripted window tree. Every answer is a public field that tests set (and may change
// between calls); elements and pids not listed answer "no value".
class FakeWindowQueries : public WindowQueries {
public:
    // The hit test answers `hit` unless `hitTest` is set.
    ElementRead hit{AccessibilityStatus::noValue, std::nullopt};
    std::function<ElementRead(DisplayPoint)> hitTest;
    std::unordered_map<AccessibilityElement, ElementRead> windowOfs;
    std::unordered_map<AccessibilityElement, ElementRead> parents;
    std::map<std::int32_t, ElementRead> focusedWindows;
    std::map<std::int32_t, ElementRead> focusedElements;
    std::map<std::int32_t, WindowList> applicationWindows;
    std::unordered_map<AccessibilityElement, std::string> titles;
    std::unordered_map<AccessibilityElement, DisplayRect> frames;
    std::unordered_set<AccessibilityElement> minimizedWindows;

    std::vector<DisplayPoint> hitPoints;

    ElementRead elementAt(DisplayPoint point) override;
    ElementRead windowOf(AccessibilityElement element) override;
    ElementRead parentOf(AccessibilityElement element) override;
    ElementRead focusedWindow(std::int32_t pid) override;
    ElementRead focusedElement(std::int32_t pid) override;
    WindowList windows(std::int32_t pid) override;
    std::optional<std::string> title(AccessibilityElement window) override;
    std::optional<DisplayRect> frame(AccessibilityElement element) override;
    bool minimized(AccessibilityElement window) override { return minimizedWindows.contains(window); }
};

}  // namespace quillon::testing
