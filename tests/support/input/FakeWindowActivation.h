#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "host/input/WindowActivation.h"
#include "support/input/FakeWindowQueries.h"
#include "support/input/FakeWindowStack.h"

namespace quillon::testing {

// Scripted activation on the fake desktop: an activation brings the application to the front
// of `stack` (unless told not to), a successful restore un-minimises the window in `queries`.
class FakeWindowActivation : public WindowActivation {
public:
    FakeWindowActivation(std::shared_ptr<FakeWindowStack> stack, std::shared_ptr<FakeWindowQueries> queries)
        : stack_(std::move(stack)), queries_(std::move(queries)) {}

    std::set<std::int32_t> running;  // activateApplication is refused for others
    bool activationBringsToFront = true;
    AccessibilityStatus restoreStatus = AccessibilityStatus::success;
    AccessibilityStatus raiseStatus = AccessibilityStatus::success;
    // Runs after a raise, e.g. to let another application take the front.
    std::function<void(AccessibilityElement)> afterRaise;

    std::vector<std::int32_t> activations;
    std::vector<AccessibilityElement> restored;
    std::vector<AccessibilityElement> raised;

    bool activateApplication(std::int32_t pid) override {
        activations.push_back(pid);
        if (!running.contains(pid)) return false;
        if (activationBringsToFront) stack_->frontmost = pid;
        return true;
    }
    AccessibilityStatus restore(AccessibilityElement window) override {
        restored.push_back(window);
        if (restoreStatus == AccessibilityStatus::success) queries_->minimizedWindows.erase(window);
        return restoreStatus;
    }
    AccessibilityStatus raise(AccessibilityElement window) override {
        raised.push_back(window);
        if (afterRaise) afterRaise(window);
        return raiseStatus;
    }

private:
    std::shared_ptr<FakeWindowStack> stack_;
    std::shared_ptr<FakeWindowQueries> queries_;
};

}  // namespace quillon::testing
