#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace runtime {

// A clean-up that had not ended within its bound: what it was to release cannot be confirmed
// as released. The clean-up itself was asked to stop and winds down on its own.
class CleanupOverdue : public std::runtime_error {
public:
    explicit CleanupOverdue(std::chrono::nanoseconds bound)
        : std::runtime_error("clean-up did not end within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) +
                             " ms"),
          bound_(bound) {}

    std::chrono::nanoseconds bound() const noexcept { return bound_; }

private:
    std::chrono::nanoseconds bound_;
};

}  // namespace runtime
