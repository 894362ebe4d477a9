#include "host/session/HostRearmBackoff.h"

#include <algorithm>

namespace quillon {

std::uint64_t HostRearmBackoff::nextDelay() noexcept {
    const std::int64_t index = std::clamp<std::int64_t>(attempt_, 0, lastIndex);
    attempt_ = std::min(index + 1, lastIndex);
    return delays[static_cast<std::size_t>(index)];
}

}  // namespace quillon
