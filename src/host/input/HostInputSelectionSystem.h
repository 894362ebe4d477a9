#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/DisplayPoint.h"
#include "host/core/DisplayRect.h"
#include "host/core/AccessibilityElement.h"
#include "host/input/InputEvent.h"
#include "host/input/WindowListRow.h"

namespace quillon {

// Everything the remote-input logic asks of the desktop: trust, the frontmost application,
// the stacking of windows, accessibility reads and writes, and posting events. The logic in
// HostInput proves from these answers that input reaches the selected window and nothing
// else; implementations only report what the desktop says and decide nothing.
//
// All calls come from the main thread and must not block for long.
class HostInputSelectionSystem {
public:
    // Result codes of accessibility reads: 0 is success; the two below are the ones the
    // logic tells apart. Any other non-zero value is a failure of the read.
    static constexpr std::int32_t errorAttributeUnsupported = -25205;
    static constexpr std::int32_t errorNoValue = -25212;

    // An accessibility read that yields an element: `code` 0 with an element, 0 without one
    // (no value, or a value that is not an element), or the failure's code.
    struct ElementRead {
        std::int32_t code = 0;
        std::optional<AccessibilityElement> element;

        bool operator==(const ElementRead&) const = default;
    };

    // The application's windows looked up again by the listed title and frame, with the
    // window catalog's title-and-geometry rule.
    struct WindowLookup {
        enum class Status {
            found,
            unavailable,  // the application's window list could not be read
            ambiguous,    // no window, or more than one, fits the title and frame
        };
        Status status = Status::unavailable;
        std::optional<AccessibilityElement> window;  // set when found
    };

    // Whether an application can be asked to publish its accessibility focus.
    enum class ManualAccessibility {
        unreachable,  // its element could not be prepared for the request
        notSettable,  // the query failed or the attribute cannot be written
        settable,
    };

    virtual ~HostInputSelectionSystem() = default;

    // The host may read other applications' interface and post input.
    virtual bool trusted() = 0;

    // The process id of the frontmost application; none when no application is in front.
    virtual std::optional<std::int32_t> frontmostPID() = 0;

    // Asks the application to come to the front (and to bring its windows with it). False
    // when no running application has this pid; true says nothing about the outcome.
    virtual bool activateApplication(std::int32_t pid) = 0;

    // An identity of the process's launch (its start time); none when there is no such
    // process or its start is unknown. Compared only for equality.
    virtual std::optional<std::int64_t> launchStamp(std::int32_t pid) = 0;

    // A screen reader is running; applications then publish their focus by themselves.
    virtual bool screenReaderEnabled() = 0;

    // The windows on screen, front to back; none when the list cannot be read.
    virtual std::optional<std::vector<WindowListRow>> onScreenWindows() = 0;

    // The element at a point of the screen.
    virtual ElementRead elementAtPoint(DisplayPoint point) = 0;

    // The window an element belongs to, and its parent element.
    virtual ElementRead windowOf(AccessibilityElement element) = 0;
    virtual ElementRead parentOf(AccessibilityElement element) = 0;

    // The application's focused window, and its focused element; each read afresh.
    virtual ElementRead focusedWindow(std::int32_t pid) = 0;
    virtual ElementRead focusedElement(std::int32_t pid) = 0;

    // The element's frame in display coordinates; none when it cannot be read.
    virtual std::optional<DisplayRect> frame(AccessibilityElement element) = 0;

    virtual WindowLookup window(std::int32_t pid, std::string title, DisplayRect frame) = 0;

    // Whether the window is minimised; false when that cannot be read.
    virtual bool minimized(AccessibilityElement window) = 0;

    // Restores a minimised window, and raises a window above its siblings; each gives the
    // result code (0 success, errorAttributeUnsupported when the window has no such action).
    virtual std::int32_t restore(AccessibilityElement window) = 0;
    virtual std::int32_t raise(AccessibilityElement window) = 0;

    // Asking an application to publish its accessibility focus: first whether it can be
    // asked, then the request itself (its result code).
    virtual ManualAccessibility manualAccessibility(std::int32_t pid) = 0;
    virtual std::int32_t requestManualAccessibility(std::int32_t pid) = 0;

    // Posts one event into the input stream without waiting for its delivery. False when
    // the event could not be created; then nothing was posted.
    virtual bool post(InputEvent event) = 0;

    // Where the pointer is now; none when that cannot be read.
    virtual std::optional<DisplayPoint> cursorLocation() = 0;
};

}  // namespace quillon
