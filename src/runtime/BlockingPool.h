#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"

namespace runtime {

namespace detail {
template <class F, bool = std::is_invocable_v<F&, std::stop_token>>
struct BlockingResult {
    using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
struct BlockingResult<F, false> {
    using type = std::invoke_result_t<F&>;
};
}  // namespace detail

// Threads for calls that block (libcurl, libsecret, blocking reads). `run` moves a call onto
// the pool and resumes the awaiting coroutine on its own executor with the result.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // Waits until the jobs under way and queued have ended and the threads are gone; jobs
    // posted later are kept, never run, and dropped with the pool. The pool's executors stay
    // valid, so what the jobs handed elsewhere can still be released against them.
    void join() { pool_.join(); }

    // `join` for at most `bound`: true when everything ended in time. Otherwise the join goes on
    // on a thread of its own and false is returned; the pool must then outlive that join (the
    // destructor waits for it), or the process ends without destroying the pool.
    bool joinWithin(std::chrono::nanoseconds bound);

    // Joins, then destroys the jobs still queued (those posted after a join), as the destructor
    // would first do. What such a job owns can be tied to another context; an owner of several
    // contexts drops the queues of all of them before it destroys any.
    void dropQueued();

    // Runs `f` on the pool. When `f` accepts a std::stop_token, cancelling the awaiting
    // coroutine requests a stop through it; `f` decides how soon it honours the request.
    // Either way the awaiting coroutine gets what `f` returned or threw.
    template <class F>
    auto run(F f) {
        using R = typename detail::BlockingResult<F>::type;
        using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Stored>)>(
            [this](auto handler, F f) {
                auto stop = std::make_shared<std::stop_source>();
                auto slot = asio::get_associated_cancellation_slot(handler);
                if (slot.is_connected()) {
                    slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
                }
                asio::post(pool_, [handler = std::move(handler), f = std::move(f), stop]() mutable {
                    std::exception_ptr error;
                    std::optional<Stored> value;
                    try {
                        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
                            if constexpr (std::is_void_v<R>) {
                                f(stop->get_token());
                                value.emplace();
                            } else {
                                value.emplace(f(stop->get_token()));
                            }
                        } else if constexpr (std::is_void_v<R>) {
                            f();
                            value.emplace();
                        } else {
                            value.emplace(f());
                        }
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                        std::move(handler)(error, std::move(value));
                    });
                });
            },
            asio::use_awaitable, std::move(f));
    }

private:
    // asio keeps the dropping of queued handlers to itself and its subclasses.
    class Pool : public asio::thread_pool {
    public:
        using asio::thread_pool::thread_pool;
        using asio::execution_context::shutdown;
    };

    Pool pool_;
    std::mutex joinLock_;
    std::thread joiner_;
    std::shared_future<void> joined_;
};

// Awaits `pool->run(f)` and unwraps the result.
template <class F>
auto runBlocking(F f, BlockingPool* pool) -> Awaitable<typename detail::BlockingResult<F>::type> {
    using R = typename detail::BlockingResult<F>::type;
    auto operation = pool->run(std::move(f));
    auto result = co_await std::move(operation);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace runtime
