#pragma once

#include <mutex>

namespace vellicor {

// A lock-guarded flag, written by one task and read by another: records that a read time-out
// fired.
class Flag {
public:
    void set() {
        std::lock_guard guard(lock_);
        on_ = true;
    }
    bool isOn() const {
        std::lock_guard guard(lock_);
        return on_;
    }

private:
    mutable std::mutex lock_;
    bool on_ = false;
};

}  // namespace vellicor
