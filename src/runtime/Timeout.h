#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Clock.h"
#include "runtime/SharedResult.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"

namespace runtime {

// What `withTimeout` gives for an operation of type T: the value, or none when the time ran
// out; for an operation without a value, whether it ended in time.
template <class T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <class T>
using Race = SharedResult<TimeoutResult<T>>;

template <class T>
Awaitable<void> raceOperation(std::shared_ptr<Race<T>> first, Awaitable<T> op) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            first->setValue(true);
        } else {
            first->setValue(co_await std::move(op));
        }
    } catch (...) {
        first->setError(std::current_exception());
    }
}

}  // namespace detail

// Waits `delay` (with `sleep`, the real clock by default) and then runs `action`, unless the
// calling task is cancelled first; spawned as a Task, it is a timer that the task's cancel
// disarms.
inline Awaitable<void> afterDelay(std::chrono::nanoseconds delay, std::function<void()> action, Sleeper sleep = {}) {
    if (!sleep) sleep = runtime::sleep;
    bool rang = false;
    try {
        co_await sleep(delay);
        rang = true;
    } catch (const Cancelled&) {
    }
    if (!rang) co_return;
    // A cancel that raced with the end of the sleep still wins.
    const bool late = co_await isCancelled();
    if (!late) action();
}

// Runs `op` on the calling coroutine's (serial) executor within `limit`, measured with `sleep`
// (the real clock by default). Whichever ends first decides: the operation's value or error, or
// none when the time ran out, in which case the operation is cancelled and left to wind down by
// itself. A cancelled caller cancels both and gets `Cancelled`.
template <class T>
Awaitable<TimeoutResult<T>> withTimeout(Awaitable<T> op, std::chrono::nanoseconds limit, Sleeper sleep = {}) {
    auto executor = co_await asio::this_coro::executor;
    auto first = detail::Race<T>::create();
    auto work = Task<void>::spawn(executor, detail::raceOperation<T>(first, std::move(op)));
    // The operation and the clock race for one first-come result.
    auto ring = [first] { first->setValue(TimeoutResult<T>{}); };
    auto clock = Task<void>::spawn(executor, afterDelay(limit, std::move(ring), std::move(sleep)));
    std::exception_ptr error;
    TimeoutResult<T> result{};
    try {
        result = co_await SharedResult<TimeoutResult<T>>::await(first);
    } catch (...) {
        error = std::current_exception();
    }
    clock.cancel();
    const bool inTime = !error && static_cast<bool>(result);
    if (!inTime) work.cancel();
    if (error) std::rethrow_exception(error);
    co_return result;
}

}  // namespace runtime
