/*
 * Implements the all-in-one fake desktop. Each query answers from a public field or table, each
 * request is appended to a log, and a few requests change the fields that later queries read.
 * Activation can set frontmost, a successful restore removes the window from the minimised set,
 * and hooks let a test change the desktop during a raise or a manual-accessibility read. Elements
 * and pids missing from a table answer errorNoValue with no element.
 */
#include "support/input/FakeHostInputSelectionSystem.h"

namespace quillon::testing {

namespace {

// find leaves the table unchanged, so a read of an unlisted element does not add an entry the way
// operator[] would.
HostInputSelectionSystem::ElementRead answer(
    const std::unordered_map<AccessibilityElement, HostInputSelectionSystem::ElementRead>& table,
    AccessibilityElement element) {
    auto it = table.find(element);
    if (it == table.end()) return {HostInputSelectionSystem::errorNoValue, std::nullopt};
    return it->second;
}

// The same split as in FakeEventPoster: anything but key, text and scroll moves the pointer.
bool movesPointer(InputEvent::Kind kind) {
    return kind != InputEvent::Kind::keyDown && kind != InputEvent::Kind::keyUp && kind != InputEvent::Kind::text &&
           kind != InputEvent::Kind::scroll;
}

}  // namespace

// Unlike FakeDesktop::showWindow, this sets lookup so that window(pid, title, frame) finds
// `window`, and it scripts no titles or application window list; each read carries the code 0,
// which restore here treats as success.
void FakeHostInputSelectionSystem::showWindow(std::int32_t pid, std::uint32_t number, DisplayRect frame,
                                              AccessibilityElement window, AccessibilityElement content) {
    running.insert(pid);
    frontmost = pid;
    // emplace keeps an existing stamp, so a second call for the same pid leaves its first stamp.
    launches.emplace(pid, 1000 + pid);
    // Replaces the whole list, so windows from earlier calls are gone.
    windows = std::vector<WindowListRow>{WindowListRow{frame, 0, 1.0, number, pid}};
    hit = {0, content};
    // Clearing the hook makes the fixed hit answer every point.
    hitTest = nullptr;
    parents[content] = {0, window};
    windowOfs[content] = {0, window};
    focusedWindows[pid] = {0, window};
    focusedElements[pid] = {0, content};
    frames[window] = frame;
    frames[content] = frame;
    lookup = WindowLookup{WindowLookup::Status::found, window};
}

std::optional<std::int32_t> FakeHostInputSelectionSystem::frontmostPID() {
    // Counted so a test can check how often the front application was read.
    ++frontmostReads;
    return frontmost;
}

bool FakeHostInputSelectionSystem::activateApplication(std::int32_t pid) {
    activations.push_back(pid);
    // The attempt is logged before the running check, so refused activations also appear in
    // activations.
    if (!running.contains(pid)) return false;
    // With activationBringsToFront false, a successful activation leaves frontmost as it was.
    if (activationBringsToFront) frontmost = pid;
    return true;
}

std::optional<std::int64_t> FakeHostInputSelectionSystem::launchStamp(std::int32_t pid) {
    auto it = launches.find(pid);
    if (it == launches.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<WindowListRow>> FakeHostInputSelectionSystem::onScreenWindows() {
    ++windowListReads;
    return windows;
}

HostInputSelectionSystem::ElementRead FakeHostInputSelectionSystem::elementAtPoint(DisplayPoint point) {
    hitPoints.push_back(point);
    // Each point is logged; hitTest, when set, decides the answer for that call instead of hit.
    return hitTest ? hitTest(point) : hit;
}

HostInputSelectionSystem::ElementRead FakeHostInputSelectionSystem::windowOf(AccessibilityElement element) {
    return answer(windowOfs, element);
}

HostInputSelectionSystem::ElementRead FakeHostInputSelectionSystem::parentOf(AccessibilityElement element) {
    return answer(parents, element);
}

HostInputSelectionSystem::ElementRead FakeHostInputSelectionSystem::focusedWindow(std::int32_t pid) {
    auto it = focusedWindows.find(pid);
    return it == focusedWindows.end() ? ElementRead{errorNoValue, std::nullopt} : it->second;
}

HostInputSelectionSystem::ElementRead FakeHostInputSelectionSystem::focusedElement(std::int32_t pid) {
    auto it = focusedElements.find(pid);
    return it == focusedElements.end() ? ElementRead{errorNoValue, std::nullopt} : it->second;
}

std::optional<DisplayRect> FakeHostInputSelectionSystem::frame(AccessibilityElement element) {
    auto it = frames.find(element);
    if (it == frames.end()) return std::nullopt;
    return it->second;
}

HostInputSelectionSystem::WindowLookup FakeHostInputSelectionSystem::window(std::int32_t pid, std::string title,
                                                                            DisplayRect frame) {
    // Every query is logged with its arguments, but all of them get the same scripted lookup.
    windowQueries.push_back(WindowQuery{pid, std::move(title), frame});
    return lookup;
}

std::int32_t FakeHostInputSelectionSystem::restore(AccessibilityElement window) {
    restored.push_back(window);
    // Only code 0 un-minimises; any other code leaves minimized() true. The window is logged
    // either way.
    if (restoreCode == 0) minimizedWindows.erase(window);
    return restoreCode;
}

std::int32_t FakeHostInputSelectionSystem::raise(AccessibilityElement window) {
    raised.push_back(window);
    // The hook runs before raiseCode is returned, so whatever it changes is already in place for
    // the caller's next read.
    if (afterRaise) afterRaise(window);
    return raiseCode;
}

HostInputSelectionSystem::ManualAccessibility FakeHostInputSelectionSystem::manualAccessibility(std::int32_t pid) {
    // The hook runs before the answer is read, so it can also change manualAccessibilityAnswer for
    // this same call.
    if (duringManualAccessibility) duringManualAccessibility(pid);
    return manualAccessibilityAnswer;
}

std::int32_t FakeHostInputSelectionSystem::requestManualAccessibility(std::int32_t pid) {
    manualAccessibilityWrites.push_back(pid);
    return manualAccessibilityCode;
}

bool FakeHostInputSelectionSystem::post(InputEvent event) {
    // A refused kind is neither logged nor moves the cursor.
    if (failingKinds.contains(event.kind)) return false;
    if (movesPointer(event.kind)) cursor = event.location;
    posted.push_back(std::move(event));
    return true;
}

}  // namespace quillon::testing
