#pragma once

#include <mutex>

namespace vellicor {

// A lock-guarded one-shot flag: of several callbacks that could finish one asynchronous wait,
// only the first to call `first()` acts, so the wait is resumed exactly once.
class Once {
public:
    // True for the first call only.
    bool first() {
        std::lock_guard guard(lock_);
        const bool wasDone = done_;
        done_ = true;
        return !wasDone;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace vellicor
