#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"

namespace runtime::detail {

// A result that is set once and can be awaited by any number of parties, each resumed on its
// own executor. A waiter whose coroutine is cancelled stops waiting with `Cancelled`; the
// result itself is not affected. Thread-safe.
template <class T>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Signature = void(std::exception_ptr, std::optional<Stored>);

    static std::shared_ptr<SharedResult> create() { return std::make_shared<SharedResult>(); }

    // Only the first completion counts; later ones return false and change nothing.
    bool setValue(Stored value) { return complete(nullptr, std::move(value)); }
    bool setError(std::exception_ptr error) { return complete(std::move(error), std::nullopt); }

    // Waits for the result of `result` and unwraps it: the value, or the error rethrown.
    static Awaitable<T> await(std::shared_ptr<SharedResult> result) {
        if constexpr (std::is_void_v<T>) {
            co_await result->asyncWait(asio::use_awaitable);
        } else {
            auto stored = co_await result->asyncWait(asio::use_awaitable);
            co_return std::move(*stored);
        }
    }

    bool isComplete() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    template <class Token>
    auto asyncWait(Token&& token) {
        return asio::async_initiate<Token, Signature>(
            [self = this->shared_from_this()](auto handler) { self->addWaiter(std::move(handler)); }, token);
    }

private:
    using Handler = asio::any_completion_handler<Signature>;
    struct Waiter {
        std::uint64_t id;
        Handler handler;
    };

    template <class H>
    void addWaiter(H&& raw) {
        // Wrap first: the type-erased handler installs its own cancellation state in the
        // caller's slot, and our cancel hook must hang below that, not be replaced by it.
        Handler handler(std::forward<H>(raw));
        std::unique_lock lock(mutex_);
        if (done_) {
            auto error = error_;
            auto value = value_;
            lock.unlock();
            deliver(std::move(handler), std::move(error), std::move(value));
            return;
        }
        const auto id = ++nextId_;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            std::weak_ptr<SharedResult> weak = this->shared_from_this();
            slot.assign([weak, id](asio::cancellation_type) {
                if (auto self = weak.lock()) self->cancelWaiter(id);
            });
        }
        waiters_.push_back(Waiter{id, std::move(handler)});
    }

    void cancelWaiter(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->id == id) {
                Handler handler = std::move(it->handler);
                waiters_.erase(it);
                lock.unlock();
                deliver(std::move(handler), std::make_exception_ptr(Cancelled()), std::nullopt);
                return;
            }
        }
    }

    bool complete(std::exception_ptr error, std::optional<Stored> value) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
            error_ = error;
            value_ = value;
            waiters.swap(waiters_);
        }
        for (auto& w : waiters) deliver(std::move(w.handler), error, value);
        return true;
    }

    static void deliver(Handler handler, std::exception_ptr error, std::optional<Stored> value) {
        // Always through the waiter's executor, never inline: the completing party may hold
        // locks or run on another thread.
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::blocking.never);
        ex.execute([handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
            std::move(handler)(std::move(error), std::move(value));
        });
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<Stored> value_;
    std::vector<Waiter> waiters_;
    std::uint64_t nextId_ = 0;
};

}  // namespace runtime::detail
