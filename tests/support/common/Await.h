#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "runtime/Asio.h"

// The one set of drivers with which tests run coroutines and wait for events on a context they
// drive themselves, on the test thread. Bounds only guard against a hang: nothing relies on
// them for timing, and no test sleeps to synchronise.
namespace testsupport {

namespace detail {

// Drives `ctx` one handler at a time until `done()` holds or `deadline` passes. A work guard
// keeps the context waiting for work that other threads will post (it would otherwise stop
// at once); the slice bounds each wait, so a condition that another thread makes true is seen
// soon after. The context is left ready to run again (dropping the guard stops a context that
// has no other work).
template <class Pred>
bool drive(asio::io_context& ctx, Pred& done, std::chrono::steady_clock::time_point deadline) {
    if (ctx.stopped()) ctx.restart();
    bool held = true;
    {
        auto guard = asio::make_work_guard(ctx);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                held = false;
                break;
            }
            ctx.run_one_for(std::chrono::milliseconds(2));
            if (ctx.stopped()) ctx.restart();  // a handler stopped it
        }
    }
    if (ctx.stopped()) ctx.restart();
    return held;
}

}  // namespace detail

// Runs `work` on `ctx` to its end and gives its value or rethrows its error; throws
// std::runtime_error when it has not ended within `bound`.
template <class T>
T await(asio::io_context& ctx, runtime::Awaitable<T> work, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // Shared with the completion handler: after a bound passes, the work may still end later.
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(ctx, std::move(work), [outcome](std::exception_ptr e) {
            outcome->error = e;
            if (!e) outcome->value.emplace();
            outcome->done = true;
        });
    } else {
        asio::co_spawn(ctx, std::move(work), [outcome](std::exception_ptr e, T v) {
            outcome->error = e;
            if (!e) outcome->value.emplace(std::move(v));
            outcome->done = true;
        });
    }
    auto finished = [&] { return outcome->done; };
    if (!detail::drive(ctx, finished, std::chrono::steady_clock::now() + bound)) {
        throw std::runtime_error("the awaited work did not end in time");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Drives `ctx` until `done()` holds; false when `bound` passes first.
template <class Pred>
bool runUntil(asio::io_context& ctx, Pred done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return detail::drive(ctx, done, std::chrono::steady_clock::now() + bound);
}

// Runs what is ready on `ctx` without waiting.
inline void pollReady(asio::io_context& ctx) {
    if (ctx.stopped()) ctx.restart();
    ctx.poll();
}

}  // namespace testsupport
