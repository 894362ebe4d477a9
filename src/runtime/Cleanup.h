#pragma once

#include <chrono>
#include <type_traits>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/CleanupOverdue.h"
#include "runtime/Clock.h"
#include "runtime/Shielded.h"
#include "runtime/Task.h"
#include "runtime/Timeout.h"

namespace runtime {

namespace detail {

template <class T>
Awaitable<T> settleCleanup(Task<TimeoutResult<T>> running, std::chrono::nanoseconds bound) {
    auto waiting = running.value();
    auto outcome = co_await shielded(std::move(waiting));
    if (!outcome) throw CleanupOverdue(bound);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome);
}

}  // namespace detail

// Runs a release, stop, flush, discard or close (`step`) so that its caller's cancellation can
// neither skip it nor cut it short, and so that a step that hangs holds its caller no longer
// than `bound` (measured with `sleep`, the real clock by default).
//
// Not a coroutine: the step starts in this very call, as a task of its own on `executor`
// (serial), before the caller's next co_await. A coroutine that was cancelled may await
// nothing more (Asio refuses every co_await in it unless its task turned that off), so a
// clean-up that were itself awaited first would silently never run; started here, it runs to
// its end whatever happens to the caller.
//
// The returned wait gives the step's value or rethrows its error; cancelling the caller does
// not end it, since what the step came to is the caller's to act on and a caller's
// cancellation is never a failed release. Past `bound` the step is cancelled and left to wind
// down, and the wait fails with CleanupOverdue. A caller whose frame refuses the wait leaves
// the step running to its end all the same.
template <class T>
Awaitable<T> cleanup(Executor executor, Awaitable<T> step, std::chrono::nanoseconds bound, Sleeper sleep = {}) {
    auto bounded = withTimeout(std::move(step), bound, std::move(sleep));
    auto running = Task<TimeoutResult<T>>::spawn(std::move(executor), std::move(bounded));
    return detail::settleCleanup<T>(std::move(running), bound);
}

}  // namespace runtime
