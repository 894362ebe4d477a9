#pragma once

#include <chrono>

#include "runtime/Asio.h"

namespace runtime {

// Waits for `duration` on the calling coroutine's executor. Throws `Cancelled` at once when
// the calling task is cancelled, before or during the wait.
Awaitable<void> sleep(std::chrono::nanoseconds duration);

}  // namespace runtime
