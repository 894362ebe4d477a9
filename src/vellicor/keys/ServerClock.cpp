/*
 * Keeps a signed millisecond offset between the service's clock and the local one. now() adds it
 * to the local time and follow() replaces it, each touching offset_ only under lock_ and each
 * rejecting results that overflow 64 bits.
 */
#include "vellicor/keys/ServerClock.h"

#include <stdexcept>

namespace vellicor {

ServerClock::ServerClock(runtime::WallNowMillis local) : local_(std::move(local)) {
    if (!local_) throw std::invalid_argument("ServerClock needs a clock");
}

std::optional<std::int64_t> ServerClock::now() {
    const std::int64_t local = local_();
    std::int64_t offset;
    {
        std::lock_guard guard(lock_);
        offset = offset_;
    }
    std::int64_t time;
    // Example: local 1000 with offset -300 gives 700; an overflowing sum gives none instead of a
    // wrapped time.
    if (__builtin_add_overflow(local, offset, &time)) return std::nullopt;
    return time;
}

bool ServerClock::follow(std::int64_t serverNow) {
    std::lock_guard guard(lock_);
    std::int64_t offset;
    // On overflow offset_ keeps its previous value.
    if (__builtin_sub_overflow(serverNow, local_(), &offset)) return false;
    offset_ = offset;
    return true;
}

std::int64_t ServerClock::offset() {
    std::lock_guard guard(lock_);
    return offset_;
}

}  // namespace vellicor
