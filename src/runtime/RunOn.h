#pragma once

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"

namespace runtime {

// Runs `work` on `strand` (any serial executor) and hands its value or error back to the
// awaiting coroutine on that coroutine's own executor, with one post.
//
// The strand side never holds on to the caller's executor: no counted work is kept on the
// caller's context while `work` runs, and after the hand-over the strand no longer touches it.
// (A co_spawn that completes straight to the caller keeps counted work on the caller's context
// until its frame has unwound on the strand's thread, which can be after the caller resumed and
// tore that context down.)
//
// Cancelling the awaiting coroutine cancels `work`; the caller then sees `Cancelled` at once,
// also when Asio refused to start an operation of an already cancelled coroutine, and `work`
// winds down on the strand by itself. If `work` never ends because the strand's context is
// destroyed first, the caller gets `Cancelled` too.
template <class T>
Awaitable<T> runOn(Executor strand, Awaitable<T> work) {
    const bool refuses = co_await asio::this_coro::throw_if_cancelled();
    if (refuses) {
        const bool cancelled = co_await isCancelled();
        if (cancelled) throw Cancelled();
    }
    auto task = Task<T>::spawn(std::move(strand), std::move(work));
    try {
        co_return co_await task.value();
    } catch (const Cancelled&) {
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
    task.cancel();
    throw Cancelled();
}

}  // namespace runtime
