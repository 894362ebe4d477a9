/*
 * Wraps sign-in steps so that callers see cancellation as one error. runSignIn hands the steps to
 * runOn and awaits them; awaitSignIn is their final wait on a OneShot. Both catch any failure,
 * turn a cancellation into "signin_cancelled" and rethrow anything else unchanged.
 */
#include "vellicor/signin/RunSignIn.h"

#include <exception>

#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

runtime::Awaitable<std::string> runSignIn(runtime::Executor main, runtime::Awaitable<std::string> steps) {
    // A task already cancelled throws here, so the steps are never handed to runOn.
    if (co_await runtime::isCancelled()) throw VellicorError("signin_cancelled");
    std::exception_ptr error;
    std::string result;
    try {
        auto running = runtime::runOn(std::move(main), std::move(steps));
        result = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Only cancellations are renamed; every other failure, including a VellicorError from the
        // steps, passes through as it was.
        if (runtime::isCancellation(error)) throw VellicorError("signin_cancelled");
        std::rethrow_exception(error);
    }
    co_return result;
}

runtime::Awaitable<std::string> awaitSignIn(runtime::OneShot<std::string> result, std::function<void()> cancelled) {
    std::exception_ptr error;
    std::string value;
    try {
        value = co_await result.wait();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && runtime::isCancellation(error)) {
        // Runs before the throw, so whatever is open is shut before the caller sees the error.
        cancelled();
        throw VellicorError("signin_cancelled");
    }
    if (error) std::rethrow_exception(error);
    co_return value;
}

}  // namespace vellicor
