#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "runtime/Clock.h"

namespace vellicor {

// An account client's view of the service's time: the local clock plus an offset learnt from
// the service, starting at 0 and never stored. Every signed time is read here.
//
// Thread-safe: the lock guards only the offset. Reading takes the local time just before the
// lock; following takes it while the lock is held.
class ServerClock {
public:
    // `local` gives milliseconds since 1970; std::invalid_argument when it is empty.
    explicit ServerClock(runtime::WallNowMillis local);

    // Local time plus offset; none when the sum leaves the 64-bit range.
    std::optional<std::int64_t> now();

    // offset = serverNow - local time; false (offset unchanged) when that does not fit 64 bits.
    bool follow(std::int64_t serverNow);

    std::int64_t offset();

private:
    runtime::WallNowMillis local_;
    std::mutex lock_;
    std::int64_t offset_ = 0;
};

}  // namespace vellicor
