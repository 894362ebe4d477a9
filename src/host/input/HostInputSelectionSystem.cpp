/*
 * Builds the window catalog's accessibility calls from this system's seams. Each lambda captures
 * its own copy of the shared_ptr, so the calls keep the seams alive even after the system is gone.
 */
#include "host/input/HostInputSelectionSystem.h"

namespace quillon {

AccessibilityWindows HostInputSelectionSystem::accessibilityWindows() const {
    AccessibilityWindows calls;
    calls.trusted = [events = events] { return events->trusted(); };
    calls.windows = [queries = queries](std::int32_t pid) {
        auto list = queries->windows(pid);
        // The query's status becomes its diagnostic code, and the window list is moved into the
        // result.
        return AccessibilityWindows::WindowList{diagnosticCode(list.status), std::move(list.windows)};
    };
    calls.title = [queries = queries](AccessibilityElement window) { return queries->title(window); };
    calls.frame = [queries = queries](AccessibilityElement element) { return queries->frame(element); };
    return calls;
}

}  // namespace quillon
