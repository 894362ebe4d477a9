#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "host/core/AccessibilityElement.h"
#include "host/input/InputTarget.h"
#include "host/input/WindowActivation.h"
#include "host/input/WindowQueries.h"
#include "host/input/WindowStack.h"
#include "runtime/Awaitable.h"
#include "runtime/Clock.h"

namespace quillon {

// Brings a target's application to the front, finds the target window again among the
// application's windows by its listed title and frame, and restores and raises it.
//
// Lives on the main executor with HostInput; the waits suspend the calling coroutine on its
// executor, so other work runs meanwhile.
class WindowRaising {
public:
    // How long an activation may take to bring the application to the front, and how often
    // it is looked at meanwhile. A run loop waiting for the desktop wakes as soon as the
    // desktop answers; polled instead, the look comes often enough that a window manager
    // answering within a millisecond or two does not hold the selection, and its first
    // picture, for a whole long step.
    static constexpr std::chrono::milliseconds kActivationWait{1500};
    static constexpr std::chrono::milliseconds kPollInterval{10};

    // `now` and `sleep` measure the activation wait.
    WindowRaising(std::shared_ptr<WindowStack> stack, std::shared_ptr<WindowQueries> queries,
                  std::shared_ptr<WindowActivation> activation, runtime::MonotonicNow now, runtime::Sleeper sleep);

    // Brings the application to the front; true when it is frontmost at the end.
    runtime::Awaitable<bool> activate(std::int32_t pid);

    // The target's window among its application's windows. Throws HostFailure
    // "WINDOW_UNAVAILABLE" when they cannot be read, "WINDOW_AMBIGUOUS" when none or several
    // fit.
    AccessibilityElement window(const InputTarget& target);

    // Activates the application, finds the window, restores it when minimised and raises it;
    // yields the window. Throws HostFailure.
    runtime::Awaitable<AccessibilityElement> raise(InputTarget target);

    bool minimized(AccessibilityElement window) { return queries_->minimized(window); }

private:
    const std::shared_ptr<WindowStack> stack_;
    const std::shared_ptr<WindowQueries> queries_;
    const std::shared_ptr<WindowActivation> activation_;
    runtime::MonotonicNow now_;
    runtime::Sleeper sleep_;
};

}  // namespace quillon
