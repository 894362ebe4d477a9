#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "runtime/Asio.h"

namespace testsupport {

// Runs one coroutine to its end on `ctx` (driven here, on the test thread) and gives its
// value or rethrows its error. The bound only guards against a hang; it is not a timing check.
template <class T>
T runAwaitable(asio::io_context& ctx, runtime::Awaitable<T> work,
               std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e) {
            error = e;
            if (!e) value.emplace();
            done = true;
        });
    } else {
        asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e, T v) {
            error = e;
            if (!e) value.emplace(std::move(v));
            done = true;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        ctx.run_for(std::chrono::milliseconds(2));
        if (ctx.stopped()) ctx.restart();
    }
    if (!done) throw std::runtime_error("coroutine did not finish within its bound");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Drives `ctx` until `done()` holds or the bound passes; false on the bound.
template <class Pred>
bool runUntil(asio::io_context& ctx, Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ctx.run_for(std::chrono::milliseconds(2));
        if (ctx.stopped()) ctx.restart();
    }
    return true;
}

}  // namespace testsupport
