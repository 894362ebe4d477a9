#pragma once

#include <optional>
#include <vector>

#include "host/input/WindowStack.h"

namespace quillon::testing {

// A scripted stacking order: answers with its fields and counts the reads.
class FakeWindowStack : public WindowStack {
public:
    std::optional<std::int32_t> frontmost;
    std::optional<std::vector<WindowListRow>> windows = std::vector<WindowListRow>{};

    int frontmostReads = 0;
    int windowListReads = 0;

    std::optional<std::int32_t> frontmostPID() override {
        ++frontmostReads;
        return frontmost;
    }
    std::optional<std::vector<WindowListRow>> onScreenWindows() override {
        ++windowListReads;
        return windows;
    }
};

}  // namespace quillon::testing
