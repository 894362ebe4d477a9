#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/SharedResult.h"

namespace runtime {

// A unit of asynchronous work that starts at once on its executor, can be cancelled from
// anywhere, and whose result or error any number of parties can await. Dropping every
// handle detaches the work; it still runs to its end. Work that never ends because its
// executor's context was destroyed first ends its waiters with `Cancelled`.
//
// The executor must be serial (an io_context run by one thread, a strand, the Qt executor):
// cancellation is delivered on it and Asio's cancellation signals are not thread-safe.
template <class T = void>
class Task {
public:
    Task() = default;

    static Task spawn(Executor executor, Awaitable<T> body) {
        auto state = std::make_shared<State>(executor);
        asio::co_spawn(executor, run(state, std::move(body)),
                       asio::bind_cancellation_slot(state->signal.slot(), Finished{state}));
        return Task(std::move(state));
    }

    // Raises the cancellation flag and cancels the operation the task is waiting on. Safe from
    // any thread; a second call, or one after the task ended, does nothing more (the executor
    // of a task that ended because its context went away is not touched).
    void cancel() const {
        if (!state_ || state_->result->isComplete() || state_->cancelRequested.exchange(true)) return;
        asio::dispatch(state_->executor, [state = state_] { state->signal.emit(asio::cancellation_type::all); });
    }

    // The flag as seen from outside; inside the task use `co_await runtime::isCancelled()`.
    bool cancelRequested() const { return state_ && state_->cancelRequested.load(); }
    bool isDone() const { return state_ && state_->result->isComplete(); }
    bool valid() const { return state_ != nullptr; }

    // Waits for the task's end and gives its value or rethrows its error. Cancelling the
    // waiting coroutine stops the wait with `Cancelled`; the task itself goes on.
    Awaitable<T> value() const { return SharedResult<T>::await(state_->result); }

private:
    struct State {
        explicit State(Executor ex) : executor(std::move(ex)) {}
        Executor executor;
        std::atomic<bool> cancelRequested{false};
        asio::cancellation_signal signal;  // touched only on `executor`
        std::shared_ptr<SharedResult<T>> result = SharedResult<T>::create();
    };

    // co_spawn's completion handler. co_spawn keeps using the cancellation slot (inside the
    // state) until its own frame is gone, which is after the body and after this handler ran;
    // so the handler keeps the state and lets go of it only from a later turn of the executor.
    // Destroyed without being called, the body's frame was destroyed unfinished with its
    // context: the waiters would otherwise wait for ever.
    struct Finished {
        std::shared_ptr<State> state;

        explicit Finished(std::shared_ptr<State> s) : state(std::move(s)) {}
        Finished(Finished&&) noexcept = default;
        Finished& operator=(Finished&&) noexcept = default;
        Finished(const Finished&) = delete;
        Finished& operator=(const Finished&) = delete;
        ~Finished() {
            if (state) state->result->setError(std::make_exception_ptr(Cancelled()));
        }

        void operator()(std::exception_ptr) {
            auto done = std::move(state);
            asio::post(done->executor, [done] {});
        }
    };

    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static Awaitable<void> run(std::shared_ptr<State> state, Awaitable<T> body) {
        // Cancellation is cooperative: it ends the wait in progress (a sleep, a timer, a socket
        // operation) and is visible through isCancelled(), but it does not make every later
        // co_await throw, so a cancelled task can still await its own clean-up.
        co_await asio::this_coro::throw_if_cancelled(false);
        // A cancel that raced ahead of the first resumption found no slot handler yet.
        if (state->cancelRequested.load()) state->signal.emit(asio::cancellation_type::all);
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(body);
                state->result->setValue(std::monostate{});
            } else {
                T value = co_await std::move(body);
                state->result->setValue(std::move(value));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) state->result->setError(error);
        // co_spawn's epilogue awaits once more; in a cancelled state that await would throw
        // out of the executor's run loop instead of finishing quietly.
        co_await asio::this_coro::reset_cancellation_state();
    }

    std::shared_ptr<State> state_;
};

// True when the calling coroutine's task has been cancelled.
Awaitable<bool> isCancelled();

// Throws `Cancelled` when the calling coroutine's task has been cancelled.
Awaitable<void> checkCancellation();

}  // namespace runtime
