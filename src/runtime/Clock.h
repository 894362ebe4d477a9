#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/Awaitable.h"

namespace runtime {

// Injected clocks and waits, so tests can drive time instead of sleeping.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
using WallNowMillis = std::function<std::int64_t()>;
using Sleeper = std::function<Awaitable<void>(std::chrono::nanoseconds)>;

inline std::chrono::steady_clock::time_point monotonicNow() { return std::chrono::steady_clock::now(); }

inline std::int64_t wallNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace runtime
