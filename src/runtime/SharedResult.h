#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"

namespace runtime {

// A first-come result: the first completion wins and is kept; any number of parties await it,
// each resumed on its own executor by one post, never inline, since the completing party may
// hold locks or run on another thread. A waiter whose coroutine is cancelled stops waiting with
// `Cancelled`; the result itself is not affected. Thread-safe.
//
// This is the one place where waits are parked, cancelled and handed back: Task, OneShot,
// runOn and withTimeout are built on it, and so is any object that hands a result to its
// waiters. A wait holds no counted work on the waiter's context.
template <class T>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Signature = void(std::exception_ptr, std::optional<Stored>);

    static std::shared_ptr<SharedResult> create() { return std::make_shared<SharedResult>(); }

    // Only the first completion counts; later ones return false and change nothing.
    bool setValue(Stored value) { return complete(nullptr, std::move(value)); }
    bool setError(std::exception_ptr error) { return complete(std::move(error), std::nullopt); }

    bool isComplete() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Waits for the result of `result` and unwraps it: the value, or the error rethrown. The
    // waiting coroutine keeps the result alive.
    static Awaitable<T> await(std::shared_ptr<SharedResult> result) {
        auto waiting = result->asyncWait(asio::use_awaitable);
        co_return unwrap(co_await std::move(waiting));
    }

    // The same, but a cancellation of the waiting coroutine does not end the wait by itself: it
    // calls `onCancel` (on whatever thread emits the cancellation), which decides, typically by
    // completing the result with `Cancelled` unless something else completed it first. For an
    // owner that must settle a race between its own hand-over and the waiter's cancellation
    // under its lock.
    static Awaitable<T> await(std::shared_ptr<SharedResult> result, std::function<void()> onCancel) {
        auto waiting = result->asyncWait(std::move(onCancel), asio::use_awaitable);
        co_return unwrap(co_await std::move(waiting));
    }

    // The raw Asio operation (completion signature `Signature`).
    template <class Token>
    auto asyncWait(Token&& token) {
        return asyncWait(std::function<void()>{}, std::forward<Token>(token));
    }

    template <class Token>
    auto asyncWait(std::function<void()> onCancel, Token&& token) {
        // The initiation lets go of the result once the waiter is registered: only the waiter's
        // own frame (or nobody) keeps it then.
        return asio::async_initiate<Token, Signature>(
            [hold = this->shared_from_this(), onCancel = std::move(onCancel)](auto handler) mutable {
                const auto self = std::move(hold);
                self->addWaiter(std::move(handler), std::move(onCancel));
            },
            token);
    }

private:
    using Handler = asio::any_completion_handler<Signature>;
    struct Waiter {
        std::uint64_t id;
        Handler handler;
    };

    static T unwrap(std::optional<Stored> stored) {
        if constexpr (!std::is_void_v<T>) return std::move(*stored);
    }

    template <class H>
    void addWaiter(H&& raw, std::function<void()> onCancel) {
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
            if (onCancel) {
                slot.assign([onCancel = std::move(onCancel)](asio::cancellation_type) { onCancel(); });
            } else {
                std::weak_ptr<SharedResult> weak = this->shared_from_this();
                slot.assign([weak, id](asio::cancellation_type) {
                    if (auto self = weak.lock()) self->cancelWaiter(id);
                });
            }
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
        std::list<Waiter> waiters;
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
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::blocking.never);
        ex.execute([handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
            // The wait is over: a cancellation from now on has nothing to end.
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            std::move(handler)(std::move(error), std::move(value));
        });
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<Stored> value_;
    // A list, since waiters leave from the middle: Boost 1.81's any_completion_handler cannot be
    // move-assigned (its assignment re-wraps the source without end), so they are never moved
    // once stored.
    std::list<Waiter> waiters_;
    std::uint64_t nextId_ = 0;
};

}  // namespace runtime
