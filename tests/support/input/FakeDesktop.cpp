/*
 * Scripts one frontmost window across the five fakes with a single call. The activation fake holds
 * the same stack and queries objects, so its activations and restores change what those fakes
 * answer afterwards.
 */
#include "support/input/FakeDesktop.h"

#include <utility>
#include <vector>

namespace quillon::testing {

// stack and queries are declared before activation, so both already exist when activation is
// handed them.
FakeDesktop::FakeDesktop()
    : stack(std::make_shared<FakeWindowStack>()),
      queries(std::make_shared<FakeWindowQueries>()),
      activation(std::make_shared<FakeWindowActivation>(stack, queries)),
      focus(std::make_shared<FakeFocusPublication>()),
      events(std::make_shared<FakeEventPoster>()) {}

void FakeDesktop::showWindow(std::int32_t pid, std::uint32_t number, DisplayRect frame, AccessibilityElement window,
                             AccessibilityElement content, std::string title) {
    constexpr auto kSuccess = AccessibilityStatus::success;
    activation->running.insert(pid);
    stack->frontmost = pid;
    stack->windows = std::vector<WindowListRow>{WindowListRow{frame, 0, 1.0, number, pid}};
    // emplace keeps an existing stamp: pid 7 gets 1007 on its first call only, and later calls
    // leave it.
    focus->launches.emplace(pid, 1000 + pid);
    queries->hit = {kSuccess, content};
    queries->hitTest = nullptr;
    queries->parents[content] = {kSuccess, window};
    queries->windowOfs[content] = {kSuccess, window};
    queries->focusedWindows[pid] = {kSuccess, window};
    queries->focusedElements[pid] = {kSuccess, content};
    queries->applicationWindows[pid] = {kSuccess, std::vector<AccessibilityElement>{window}};
    queries->titles[window] = std::move(title);
    queries->frames[window] = frame;
    queries->frames[content] = frame;
}

}  // namespace quillon::testing
