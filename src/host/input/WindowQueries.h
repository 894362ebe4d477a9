#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/DisplayPoint.h"
#include "host/core/DisplayRect.h"
#include "host/core/AccessibilityElement.h"
#include "host/input/AccessibilityStatus.h"

namespace quillon {

// Reads of the windows and elements of other applications: what lies under a point, which
// window an element belongs to, where the keyboard focus is, and an application's windows
// with their titles, frames and state. The input checks prove their target with these; the
// window catalog pairs each listed window with one of an application's windows through the
// same title and frame reads. On X11 the elements are windows of the window tree.
//
// Implementations report what the desktop says and decide nothing. Called on the main
// thread; no call may block for long.
class WindowQueries {
public:
    // A read that yields an element: success with the element, success without one (no
    // value, or a value that is not an element), or how the read failed.
    struct ElementRead {
        AccessibilityStatus status = AccessibilityStatus::success;
        std::optional<AccessibilityElement> element;

        bool operator==(const ElementRead&) const = default;
    };

    // An application's windows, in the application's order; the list is absent when the read
    // failed or gave no list of elements.
    struct WindowList {
        AccessibilityStatus status = AccessibilityStatus::success;
        std::optional<std::vector<AccessibilityElement>> windows;

        bool operator==(const WindowList&) const = default;
    };

    virtual ~WindowQueries() = default;

    // The element at a point of the screen.
    virtual ElementRead elementAt(DisplayPoint point) = 0;

    // The window an element belongs to, and its parent element.
    virtual ElementRead windowOf(AccessibilityElement element) = 0;
    virtual ElementRead parentOf(AccessibilityElement element) = 0;

    // The application's focused window, and its focused element; each read afresh.
    virtual ElementRead focusedWindow(std::int32_t pid) = 0;
    virtual ElementRead focusedElement(std::int32_t pid) = 0;

    virtual WindowList windows(std::int32_t pid) = 0;

    // A window's title as the application gives it (not trimmed); none when it cannot be
    // read or is not text.
    virtual std::optional<std::string> title(AccessibilityElement window) = 0;

    // An element's frame in display coordinates; none when it cannot be read.
    virtual std::optional<DisplayRect> frame(AccessibilityElement element) = 0;

    // Whether the window is minimised; false when that cannot be read.
    virtual bool minimized(AccessibilityElement window) = 0;
};

}  // namespace quillon
