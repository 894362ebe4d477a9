/*
 * Fixes the deadline from one clock reading, then loops through condition, deadline and sleep.
 */
#include "runtime/PollUntil.h"

#include "runtime/Asio.h"

namespace runtime {

Awaitable<bool> pollUntil(std::function<bool()> condition, std::chrono::nanoseconds bound,
                          std::chrono::nanoseconds interval, MonotonicNow now, Sleeper sleep) {
    const auto deadline = now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound);
    for (;;) {
        if (condition()) co_return true;
        // With a bound of 1 s and an interval of 300 ms, it checks at 0, 300, 600, 900 and 1200
        // ms, then gives false.
        if (now() >= deadline) co_return false;
        co_await sleep(interval);
    }
}

}  // namespace runtime
