#pragma once

#include <span>
#include <vector>

#include "host/media/VideoFrame.h"

namespace quillon::platform {

// The rows in which one kept picture no longer shows the window: those changed by every frame
// since the picture was last converted, merged into disjoint runs from top to bottom. A new
// picture lacks everything.
class PendingRows {
public:
    using Rows = quillon::VideoFrame::Rows;

    bool all() const noexcept { return all_; }
    const std::vector<Rows>& runs() const noexcept { return runs_; }

    void markAll() noexcept {
        all_ = true;
        runs_.clear();
    }

    // Adds a frame's changed rows.
    void add(std::span<const Rows> changed);

    // The picture shows the window again.
    void clear() noexcept {
        all_ = false;
        runs_.clear();
    }

private:
    bool all_ = true;
    std::vector<Rows> runs_;
};

}  // namespace quillon::platform
