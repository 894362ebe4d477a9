/*
 * Answers the split window-tree fake's queries from its public tables: each read looks up its key
 * and returns a copy of the scripted answer, or a no-value answer when the key is absent. Only the
 * hit test records its argument.
 */
#include "support/input/FakeWindowQueries.h"

namespace quillon::testing {

namespace {

constexpr WindowQueries::ElementRead kNoValue{AccessibilityStatus::noValue, std::nullopt};

// The absent answer is a parameter because element reads and window lists have different types;
// find leaves the table unchanged, unlike operator[].
template <class Table, class Key, class Absent>
auto lookup(const Table& table, const Key& key, Absent absent) -> typename Table::mapped_type {
    auto it = table.find(key);
    if (it == table.end()) return absent;
    return it->second;
}

}  // namespace

WindowQueries::ElementRead FakeWindowQueries::elementAt(DisplayPoint point) {
    hitPoints.push_back(point);
    return hitTest ? hitTest(point) : hit;
}

WindowQueries::ElementRead FakeWindowQueries::windowOf(AccessibilityElement element) {
    return lookup(windowOfs, element, kNoValue);
}

WindowQueries::ElementRead FakeWindowQueries::parentOf(AccessibilityElement element) {
    return lookup(parents, element, kNoValue);
}

WindowQueries::ElementRead FakeWindowQueries::focusedWindow(std::int32_t pid) {
    return lookup(focusedWindows, pid, kNoValue);
}

WindowQueries::ElementRead FakeWindowQueries::focusedElement(std::int32_t pid) {
    return lookup(focusedElements, pid, kNoValue);
}

WindowQueries::WindowList FakeWindowQueries::windows(std::int32_t pid) {
    // An unlisted pid gives a no-value status with no list, not an empty list.
    return lookup(applicationWindows, pid, WindowList{AccessibilityStatus::noValue, std::nullopt});
}

std::optional<std::string> FakeWindowQueries::title(AccessibilityElement window) {
    auto it = titles.find(window);
    if (it == titles.end()) return std::nullopt;
    return it->second;
}

std::optional<DisplayRect> FakeWindowQueries::frame(AccessibilityElement element) {
    auto it = frames.find(element);
    if (it == frames.end()) return std::nullopt;
    return it->second;
}

}  // namespace quillon::testing
