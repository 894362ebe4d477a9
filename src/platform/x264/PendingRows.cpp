/*
 * Keeps, for one picture, the sorted and disjoint row runs still waiting to be reconverted. add
 * appends the non-empty runs, sorts them by top, then folds overlapping or touching runs together
 * in place.
 */
#include "platform/x264/PendingRows.h"

#include <algorithm>

namespace quillon::platform {

void PendingRows::add(std::span<const Rows> changed) {
    if (all_ || changed.empty()) return;
    for (const Rows& rows : changed) {
        if (rows.top < rows.bottom) runs_.push_back(rows);
    }
    std::ranges::sort(runs_, {}, &Rows::top);
    // Touching runs become one, so no row is converted twice.
    std::size_t kept = 0;
    for (std::size_t i = 1; i < runs_.size(); ++i) {
        // Example: [0,4), [4,8) and [10,12) become [0,8) and [10,12).
        if (runs_[i].top <= runs_[kept].bottom) {
            runs_[kept].bottom = std::max(runs_[kept].bottom, runs_[i].bottom);
        } else {
            runs_[++kept] = runs_[i];
        }
    }
    if (!runs_.empty()) runs_.resize(kept + 1);
}

}  // namespace quillon::platform
