#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// A gate that work on another thread (a platform queue, an encoder) stops at until the test
// opens it, so the test can act while that work is known to be held. The wait at the gate is
// bounded, so a test that never opens it cannot hang the thread for ever.
class ThreadGate {
public:
    // Called by the held thread: notes the arrival and waits for open(), at most `bound`.
    void pass(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait_for(lock, bound, [&] { return open_; });
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    int arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool open_ = false;
};

}  // namespace testsupport
