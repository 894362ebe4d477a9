#pragma once

#include <cstdint>

#include "host/core/AccessibilityElement.h"
#include "host/input/AccessibilityStatus.h"

namespace quillon {

// Bringing an application and one of its windows to the front. The X11 layer asks the window
// manager (_NET_ACTIVE_WINDOW, a restack request, un-iconifying).
//
// Implementations carry out the request and report how it ended; whether it had the wanted
// effect is read back through WindowStack. Called on the main thread; no call may block for
// long.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;

    // Asks the application to come to the front, with its windows. False when no running
    // application has this pid; true says nothing about the outcome.
    virtual bool activateApplication(std::int32_t pid) = 0;

    // Restores a minimised window.
    virtual AccessibilityStatus restore(AccessibilityElement window) = 0;

    // Raises a window above its siblings; `unsupported` when the window has no such action.
    virtual AccessibilityStatus raise(AccessibilityElement window) = 0;
};

}  // namespace quillon
