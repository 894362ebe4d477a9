#pragma once

#include <chrono>

#include <type_traits>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"

namespace vellicor {

// The pairing channel's I/O: one background io_context, created on first use and kept for the
// life of the process, on which every pairing socket and timer lives. Each server and the
// outbound connections get their own strand on it, so their callbacks never overlap.
struct LocalIo {
    static runtime::Executor context();
    // A new strand on the pairing context.
    static runtime::Executor newStrand();
    // Seconds as the pairing code passes them, turned into a wait: NaN and negative values
    // count as zero, and anything beyond a century is held there, well inside the clock.
    static std::chrono::nanoseconds duration(double seconds);

    // Runs `work` on `strand` and hands its result back to the awaiting coroutine. Cancelling
    // the awaiting coroutine cancels `work`; the caller then sees `runtime::Cancelled`, also
    // when Asio refused to start an operation of an already cancelled coroutine.
    template <class T>
    static runtime::Awaitable<T> onStrand(runtime::Executor strand, runtime::Awaitable<T> work) {
        auto op = asio::co_spawn(strand, std::move(work), asio::use_awaitable);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(op);
                co_return;
            } else {
                co_return co_await std::move(op);
            }
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
        }
        throw runtime::Cancelled();
    }
};

}  // namespace vellicor
