/*
 * Each accessor takes the same lock, so reads, size queries and zeroise never interleave; bytes
 * returns a copy taken under that lock.
 */
#include "vellicor/team/TeamSecret.h"

namespace vellicor {

TeamSecret::TeamSecret(std::span<const std::uint8_t> bytes) : held_(bytes) {}

Bytes TeamSecret::bytes() const {
    std::lock_guard guard(lock_);
    return Bytes(held_.data(), held_.data() + held_.size());
}

std::size_t TeamSecret::size() const {
    std::lock_guard guard(lock_);
    return held_.size();
}

void TeamSecret::zeroise() {
    std::lock_guard guard(lock_);
    held_.wipe();
}

bool TeamSecret::keptOutOfDumps() const {
    std::lock_guard guard(lock_);
    return held_.keptOutOfDumps();
}

}  // namespace vellicor
