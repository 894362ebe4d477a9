#pragma once

#include <type_traits>
#include <utility>

#include "runtime/Asio.h"

namespace runtime {

// Awaits `work` in a coroutine of its own whose cancellation is not tied to the caller's:
// cancelling the calling task neither ends this wait nor reaches `work`. For a result that
// must be waited for even after the caller was cancelled, which then decides what to do
// with it (as a task that awaits a detached operation's value does).
template <class T>
Awaitable<T> shielded(Awaitable<T> work) {
    auto executor = co_await asio::this_coro::executor;
    // An unconnected slot: the spawned coroutine gets no cancellation from this wait.
    auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(executor, std::move(work), token);
    } else {
        co_return co_await asio::co_spawn(executor, std::move(work), token);
    }
}

}  // namespace runtime
