#pragma once

#include <algorithm>
#include <vector>

#include "host/core/AccessibilityElement.h"

namespace quillon {

// The keyboard focus as the check found it: the target's window and the focus path (the
// focused element followed by its ancestors).
struct KeyboardFocusEvidence {
    AccessibilityElement window;
    std::vector<AccessibilityElement> path;

    bool pathContains() const { return std::find(path.begin(), path.end(), window) != path.end(); }
};

}  // namespace quillon
