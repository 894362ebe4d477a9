#pragma once

#include <array>
#include <cstdint>

namespace quillon {

// The growing wait between attempts to listen again after a lost signalling connection:
// 2, 4, 8, 16, then 30 seconds for every further attempt until reset.
class HostRearmBackoff {
public:
    std::int64_t attempt() const noexcept { return attempt_; }

    // The next delay in whole seconds; advances the attempt count (never beyond the last entry).
    std::uint64_t nextDelay() noexcept;

    // Starts the table again from its first entry.
    void reset() noexcept { *this = HostRearmBackoff{}; }

    bool operator==(const HostRearmBackoff&) const = default;

private:
    static constexpr std::array<std::uint64_t, 5> delays = {2, 4, 8, 16, 30};
    static constexpr std::int64_t lastIndex = static_cast<std::int64_t>(delays.size()) - 1;

    std::int64_t attempt_ = 0;
};

}  // namespace quillon
