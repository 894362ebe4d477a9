#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace quillon {

// The growing wait between attempts to listen again after a lost signalling connection:
// 2, 4, 8, 16, then 30 seconds for every further attempt until reset.
class HostRearmBackoff {
public:
    std::int64_t attempt() const noexcept { return attempt_; }

    // The next delay; advances the attempt count (never beyond the last entry).
    std::chrono::seconds nextDelay() noexcept;

    // Starts the table again from its first entry.
    void reset() noexcept { *this = HostRearmBackoff{}; }

    bool operator==(const HostRearmBackoff&) const = default;

private:
    static constexpr std::array<std::chrono::seconds, 5> kDelays = {std::chrono::seconds(2), std::chrono::seconds(4),
                                                                    std::chrono::seconds(8), std::chrono::seconds(16),
                                                                    std::chrono::seconds(30)};
    static constexpr std::int64_t kLastIndex = static_cast<std::int64_t>(kDelays.size()) - 1;

    std::int64_t attempt_ = 0;
};

}  // namespace quillon
