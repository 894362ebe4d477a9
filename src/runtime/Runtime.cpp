/*
 * Maps Asio's cancellation signals onto the Cancelled error. The two query helpers read the
 * coroutine's cancellation state, and sleep turns each way a timer wait can be aborted into
 * Cancelled.
 */
#include <system_error>

#include "runtime/Cancelled.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"

namespace runtime {

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        // Rethrown so the catch clauses can match its type; any other error, including a
        // system_error with another code, gives false.
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

Awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

Awaitable<void> checkCancellation() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw Cancelled();
}

Awaitable<void> sleep(std::chrono::nanoseconds duration) {
    auto state = co_await asio::this_coro::cancellation_state;
    // Checked first, so an already cancelled coroutine fails before any timer is created.
    if (state.cancelled() != asio::cancellation_type::none) throw Cancelled();
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, duration);
    boost::system::error_code ec;
    bool aborted = false;
    try {
        // redirect_error puts the timer's own errors into ec instead of throwing them, so only
        // Asio's refusal to start reaches the catch.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const boost::system::system_error& e) {
        // Asio refuses to start an operation in a coroutine that is already cancelled.
        if (e.code() != asio::error::operation_aborted) throw;
        aborted = true;
    }
    if (aborted || ec == asio::error::operation_aborted) throw Cancelled();
    if (ec) throw boost::system::system_error(ec);
}

}  // namespace runtime
