#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/core/HostFailure.h"

namespace quillon::testing {

// Collects the failures a media object reports from its own threads, as (code, detail), and lets
// a test wait for them with a bound.
class FailureLog {
public:
    using Entry = std::pair<std::string, std::string>;

    std::function<void(const HostFailure&)> hook() {
        return [this](const HostFailure& failure) {
            std::lock_guard guard(lock_);
            entries_.emplace_back(failure.code(), failure.diagnosticDetail());
            changed_.notify_all();
        };
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds bound) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, bound, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> entries() {
        std::lock_guard guard(lock_);
        return entries_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

}  // namespace quillon::testing
