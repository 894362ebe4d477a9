#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"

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
    // the awaiting coroutine cancels `work`; the caller then sees `runtime::Cancelled` at once,
    // also when Asio refused to start an operation of an already cancelled coroutine, and
    // `work` winds down on the strand by itself.
    //
    // The strand side never holds on to the caller's executor: the result is handed over by one
    // post to it, after which the pairing thread no longer touches the caller's context. (A
    // co_spawn that completes straight to the caller keeps counted work on the caller's context
    // until its frame has unwound on the pairing thread, which can be after the caller resumed
    // and tore that context down.) As with a co_spawn, a waiting caller belongs to the work: if
    // the work is destroyed unfinished, because the pairing context goes away, so is the caller.
    template <class T>
    static runtime::Awaitable<T> onStrand(runtime::Executor strand, runtime::Awaitable<T> work) {
        const bool refuses = co_await asio::this_coro::throw_if_cancelled();
        if (refuses) {
            const bool cancelled = co_await runtime::isCancelled();
            if (cancelled) throw runtime::Cancelled();
        }
        std::weak_ptr<Hop<T>> weak;
        auto waiting = Hop<T>::start(strand, std::move(work), weak);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(waiting);
                co_return;
            } else {
                auto stored = co_await std::move(waiting);
                co_return std::move(*stored);
            }
        } catch (const runtime::Cancelled&) {
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
        }
        if (auto hop = weak.lock()) {
            asio::post(strand, [hop] {
                if (!hop->finished) hop->signal.emit(asio::cancellation_type::all);
            });
        }
        throw runtime::Cancelled();
    }

private:
    // One trip of `onStrand`. Owned by the work's completion handler while the work runs, and
    // by the caller only until its wait is registered, so a wait that is never answered does
    // not keep itself alive.
    template <class T>
    class Hop : public std::enable_shared_from_this<Hop<T>> {
    public:
        using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        using Signature = void(std::exception_ptr, std::optional<Stored>);

        asio::cancellation_signal signal;  // touched on the strand only
        bool finished = false;             // likewise

        // Spawns `work` and gives the wait for its result.
        static runtime::Awaitable<std::optional<Stored>> start(runtime::Executor strand, runtime::Awaitable<T> work,
                                                               std::weak_ptr<Hop>& weak) {
            auto hop = std::make_shared<Hop>();
            weak = hop;
            asio::co_spawn(strand, std::move(work),
                           asio::bind_cancellation_slot(hop->signal.slot(), Finish{hop, strand}));
            return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
                [hold = std::move(hop)](auto handler) mutable {
                    const auto hop = std::move(hold);
                    hop->addWaiter(std::move(handler));
                },
                asio::use_awaitable);
        }

    private:
        using Handler = asio::any_completion_handler<Signature>;

        // The work's completion handler; runs on the strand inside the unwinding co_spawn frame.
        // Move-only: only the last holder may abandon the caller.
        struct Finish {
            std::shared_ptr<Hop> hop;
            runtime::Executor strand;

            Finish(std::shared_ptr<Hop> h, runtime::Executor s) : hop(std::move(h)), strand(std::move(s)) {}
            Finish(Finish&&) noexcept = default;
            Finish& operator=(Finish&&) noexcept = default;
            Finish(const Finish&) = delete;
            Finish& operator=(const Finish&) = delete;
            ~Finish() {
                if (hop) hop->abandon();
            }

            template <class... Value>
            void operator()(std::exception_ptr error, Value... value) {
                auto done = std::move(hop);
                done->finished = true;
                if (error) {
                    done->settle(std::move(error), std::nullopt);
                } else if constexpr (sizeof...(Value) == 0) {
                    done->settle(nullptr, Stored{});
                } else {
                    done->settle(nullptr, Stored(std::move(value)...));
                }
                // The signal carries the cancellation state of the coroutine still unwinding
                // around this call: it must stay until that coroutine is gone, after this handler.
                asio::post(strand, [done] { done->signal.slot().clear(); });
            }
        };

        template <class H>
        void addWaiter(H raw) {
            // Wrapped first: the type-erased handler re-routes the caller's slot, and the cancel
            // hook must hang on the slot it answers to.
            Handler handler(std::move(raw));
            std::unique_lock guard(lock_);
            if (done_) {
                auto error = error_;
                auto value = std::move(value_);
                guard.unlock();
                deliver(std::move(handler), std::move(error), std::move(value));
                return;
            }
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                std::weak_ptr<Hop> weak = this->shared_from_this();
                slot.assign([weak](asio::cancellation_type) {
                    if (auto self = weak.lock()) self->cancelWaiter();
                });
            }
            waiter_.emplace(std::move(handler));
        }

        void settle(std::exception_ptr error, std::optional<Stored> value) {
            std::unique_lock guard(lock_);
            if (done_) return;
            done_ = true;
            if (!waiter_) {
                error_ = std::move(error);
                value_ = std::move(value);
                return;
            }
            Handler handler = std::move(*waiter_);
            waiter_.reset();
            guard.unlock();
            deliver(std::move(handler), std::move(error), std::move(value));
        }

        void cancelWaiter() { settle(std::make_exception_ptr(runtime::Cancelled()), std::nullopt); }

        // The work was destroyed without finishing: the waiting caller goes with it, as it would
        // with its own co_spawn. One that has yet to register is told it was cancelled.
        void abandon() {
            std::unique_lock guard(lock_);
            if (done_) return;
            done_ = true;
            error_ = std::make_exception_ptr(runtime::Cancelled());
            std::optional<Handler> waiter = std::move(waiter_);
            waiter_.reset();
            guard.unlock();
        }

        static void deliver(Handler handler, std::exception_ptr error, std::optional<Stored> value) {
            // Through the caller's executor, never inline: the caller may run elsewhere, and
            // this is the last the strand side has to do with it.
            auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::blocking.never);
            executor.execute(
                [handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
                    std::move(handler)(std::move(error), std::move(value));
                });
        }

        std::mutex lock_;
        bool done_ = false;
        std::exception_ptr error_;
        std::optional<Stored> value_;
        std::optional<Handler> waiter_;
    };
};

}  // namespace vellicor
