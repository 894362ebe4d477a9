#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/input/WindowListRow.h"

namespace quillon {

// The order of windows on screen and who is in front: the first facts every input check
// reads. The X11 layer answers from the window manager's stacking list and active window.
//
// Implementations report what the desktop says and decide nothing. Called on the main
// thread; no call may block for long.
class WindowStack {
public:
    virtual ~WindowStack() = default;

    // The process id of the frontmost application; none when no application is in front.
    virtual std::optional<std::int32_t> frontmostPID() = 0;

    // The windows on screen, front to back; none when the list cannot be read.
    virtual std::optional<std::vector<WindowListRow>> onScreenWindows() = 0;
};

}  // namespace quillon
