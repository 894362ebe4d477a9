#pragma once

#include <exception>
#include <stdexcept>

namespace runtime {

// The cancellation error: thrown by a wait whose task was cancelled.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// True for our cancellation error and for Asio's operation_aborted, which is how an
// awaited Asio operation reports that its coroutine was cancelled.
bool isCancellation(const std::exception_ptr& error) noexcept;

}  // namespace runtime
