/*
 * Steps through the fixed delay table and stays on its last entry.
 */
#include "host/session/HostRearmBackoff.h"

#include <algorithm>

namespace quillon {

std::chrono::seconds HostRearmBackoff::nextDelay() noexcept {
    // Out-of-range counts clamp, so 7 yields 30 seconds and stores 4.
    const std::int64_t index = std::clamp<std::int64_t>(attempt_, 0, kLastIndex);
    attempt_ = std::min(index + 1, kLastIndex);
    return kDelays[static_cast<std::size_t>(index)];
}

}  // namespace quillon
