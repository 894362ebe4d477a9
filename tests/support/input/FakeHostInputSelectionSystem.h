#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/input/HostInputSelectionSystem.h"

namespace quillon::testing {

// A scripted desktop for the input logic. Every answer is a public field that tests set (and
// may change between calls, e.g. from a ManualClock sleep hook); every request is recorded.
// Posted mouse events move `cursor`, as they do on a real desktop.
class FakeHostInputSelectionSystem : public HostInputSelectionSystem {
public:
    // --- the desktop ---------------------------------------------------------------------------
    bool isTrusted = true;
    std::optional<std::int32_t> frontmost;
    std::set<std::int32_t> running;                 // activateApplication is refused for others
    bool activationBringsToFront = true;            // an activation makes the pid frontmost at once
    std::map<std::int32_t, std::int64_t> launches;  // launchStamp per pid
    bool screenReader = false;
    std::optional<std::vector<WindowListRow>> windows = std::vector<WindowListRow>{};

    // The hit test answers `hit` unless `hitTest` is set.
    ElementRead hit{errorNoValue, std::nullopt};
    std::function<ElementRead(DisplayPoint)> hitTest;
    // Reads of an element's window and parent; elements not listed answer "no value".
    std::unordered_map<AccessibilityElement, ElementRead> windowOfs;
    std::unordered_map<AccessibilityElement, ElementRead> parents;
    std::map<std::int32_t, ElementRead> focusedWindows;
    std::map<std::int32_t, ElementRead> focusedElements;
    std::unordered_map<AccessibilityElement, DisplayRect> frames;

    WindowLookup lookup;  // the answer to every window(pid, title, frame)
    std::unordered_set<AccessibilityElement> minimizedWindows;
    std::int32_t restoreCode = 0;  // a successful restore un-minimises the window
    std::int32_t raiseCode = 0;
    // Runs after a raise, e.g. to let another application take the front.
    std::function<void(AccessibilityElement)> afterRaise;

    ManualAccessibility manualAccessibilityAnswer = ManualAccessibility::notSettable;
    std::int32_t manualAccessibilityCode = 0;
    // Runs inside manualAccessibility(), e.g. to relaunch the process under the same pid.
    std::function<void(std::int32_t)> duringManualAccessibility;

    std::set<InputEvent::Kind> failingKinds;  // post() refuses these
    std::optional<DisplayPoint> cursor = DisplayPoint{0, 0};

    // --- what was asked ------------------------------------------------------------------------
    std::vector<InputEvent> posted;
    std::vector<std::int32_t> activations;
    std::vector<AccessibilityElement> restored;
    std::vector<AccessibilityElement> raised;
    std::vector<std::int32_t> manualAccessibilityWrites;
    std::vector<DisplayPoint> hitPoints;
    int windowListReads = 0;
    int frontmostReads = 0;
    struct WindowQuery {
        std::int32_t pid;
        std::string title;
        DisplayRect frame;
    };
    std::vector<WindowQuery> windowQueries;

    // A desktop on which the application `pid` is frontmost with one normal, opaque window
    // `number` at `frame` on top of everything; its accessibility window is `window`, and
    // `content`, a child of it covering the whole frame, is under every point and holds the
    // keyboard focus. Every check on that window passes.
    void showWindow(std::int32_t pid, std::uint32_t number, DisplayRect frame, AccessibilityElement window,
                    AccessibilityElement content);

    // Forgets the posted events.
    void clearPosted() { posted.clear(); }

    // --- HostInputSelectionSystem ----------------------------------------------------------------
    bool trusted() override { return isTrusted; }
    std::optional<std::int32_t> frontmostPID() override;
    bool activateApplication(std::int32_t pid) override;
    std::optional<std::int64_t> launchStamp(std::int32_t pid) override;
    bool screenReaderEnabled() override { return screenReader; }
    std::optional<std::vector<WindowListRow>> onScreenWindows() override;
    ElementRead elementAtPoint(DisplayPoint point) override;
    ElementRead windowOf(AccessibilityElement element) override;
    ElementRead parentOf(AccessibilityElement element) override;
    ElementRead focusedWindow(std::int32_t pid) override;
    ElementRead focusedElement(std::int32_t pid) override;
    std::optional<DisplayRect> frame(AccessibilityElement element) override;
    WindowLookup window(std::int32_t pid, std::string title, DisplayRect frame) override;
    bool minimized(AccessibilityElement window) override { return minimizedWindows.contains(window); }
    std::int32_t restore(AccessibilityElement window) override;
    std::int32_t raise(AccessibilityElement window) override;
    ManualAccessibility manualAccessibility(std::int32_t pid) override;
    std::int32_t requestManualAccessibility(std::int32_t pid) override;
    bool post(InputEvent event) override;
    std::optional<DisplayPoint> cursorLocation() override { return cursor; }
};

}  // namespace quillon::testing
