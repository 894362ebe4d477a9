#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <type_traits>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalIo.h"

namespace vellicor::testing {

// Runs `work` on the test's io_context until it ends, and gives its value or rethrows its
// error. The bound only guards against a hang; no test relies on it for timing.
template <class T>
T await(asio::io_context& ctx, runtime::Awaitable<T> work, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    // A context that ran out of work is stopped until restarted.
    if (ctx.stopped()) ctx.restart();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(ctx, std::move(work), [state](std::exception_ptr e) {
            state->error = e;
            if (!e) state->value.emplace();
            state->done = true;
        });
    } else {
        asio::co_spawn(ctx, std::move(work), [state](std::exception_ptr e, T v) {
            state->error = e;
            if (!e) state->value.emplace(std::move(v));
            state->done = true;
        });
    }
    auto guard = asio::make_work_guard(ctx);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!state->done && std::chrono::steady_clock::now() < deadline) {
        ctx.run_for(std::chrono::milliseconds(20));
    }
    if (!state->done) throw std::runtime_error("the awaited work did not end in time");
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Runs what is ready on the test's context without waiting.
inline void pollReady(asio::io_context& ctx) {
    if (ctx.stopped()) ctx.restart();
    ctx.poll();
}

// For a fixture's tear-down, after it has closed what it opened: runs the test's context until
// every coroutine started on it has ended, then lets the pairing thread finish the step it is
// in, so that nothing the pairing side does afterwards can still reach the context (or the
// fixture) that is about to go. False when either did not happen within `bound`.
inline bool settle(asio::io_context& ctx, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (ctx.stopped()) ctx.restart();
    // No work guard: the run ends as soon as no coroutine is left waiting on the context.
    ctx.run_until(deadline);
    const bool idle = ctx.stopped();
    // The pairing context has one thread: once this runs, whatever it was doing when the last
    // coroutine here ended (handing over a result, say) has returned.
    auto passed = std::make_shared<std::promise<void>>();
    auto reached = passed->get_future();
    asio::post(LocalIo::context(), [passed] { passed->set_value(); });
    const bool drained = reached.wait_until(deadline) == std::future_status::ready;
    return idle && drained;
}

// The code of a failure: a VellicorError's code, "cancelled", or a description of anything else.
inline std::string errorCode(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const VellicorError& v) {
        return v.code();
    } catch (const runtime::Cancelled&) {
        return "cancelled";
    } catch (const std::exception& other) {
        return std::string("other: ") + typeid(other).name() + " " + other.what();
    } catch (...) {
        return "other";
    }
}

// Runs `work` and gives the code of the failure it threw ("" when it did not throw).
template <class T>
std::string codeOf(asio::io_context& ctx, runtime::Awaitable<T> work) {
    try {
        await(ctx, std::move(work));
    } catch (...) {
        return errorCode(std::current_exception());
    }
    return "";
}

}  // namespace vellicor::testing
