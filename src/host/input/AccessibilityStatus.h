#pragma once

#include <cstdint>

namespace quillon {

// How a read of another application's interface, or an action on it, ended. The input logic
// acts on the difference between these; the desktop layer maps its own errors onto them.
enum class AccessibilityStatus {
    success,
    noValue,         // the attribute holds no value (an application that keeps its focus to itself)
    unsupported,     // the element has no such attribute or action
    cannotComplete,  // the application did not answer
    failure,         // any other failure
};

// The number a rejection line carries for a status: the accessibility error codes these
// diagnostics were first written with (0 for success), kept so that lines from every desktop
// read alike. The only place that knows them.
constexpr std::int32_t diagnosticCode(AccessibilityStatus status) {
    switch (status) {
        case AccessibilityStatus::success: return 0;
        case AccessibilityStatus::noValue: return -25212;
        case AccessibilityStatus::unsupported: return -25205;
        case AccessibilityStatus::cannotComplete: return -25204;
        case AccessibilityStatus::failure: return -25200;
    }
    return -25200;
}

}  // namespace quillon
