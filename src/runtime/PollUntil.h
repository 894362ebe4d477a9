#pragma once

#include <chrono>
#include <functional>

#include "runtime/Awaitable.h"
#include "runtime/Clock.h"

namespace runtime {

// Waits for `condition` by looking at it every `interval` until it holds or `bound` has passed
// on the clock `now`, waiting with `sleep` in between (both injected, so tests drive time).
// The condition is looked at before every sleep and once more after the last one; the clock is
// read only while it does not hold, so a condition that holds at the deadline still counts.
// Gives whether it held. A sleep ended by cancellation ends the wait with its error.
Awaitable<bool> pollUntil(std::function<bool()> condition, std::chrono::nanoseconds bound,
                          std::chrono::nanoseconds interval, MonotonicNow now, Sleeper sleep);

}  // namespace runtime
