/*
 * Owns the thread pool behind BlockingPool and the one background thread that joinWithin may
 * start.
 */
#include "runtime/BlockingPool.h"

namespace runtime {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() {
    // A join left running by joinWithin is finished first.
    if (joiner_.joinable()) joiner_.join();
    pool_.join();
}

void BlockingPool::dropQueued() {
    if (joiner_.joinable()) joiner_.join();
    pool_.join();
    pool_.shutdown();
}

bool BlockingPool::joinWithin(std::chrono::nanoseconds bound) {
    std::shared_future<void> joined;
    {
        std::lock_guard lock(joinLock_);
        // Only the first call starts a joining thread; later calls wait on the same shared future.
        if (!joiner_.joinable()) {
            std::packaged_task<void()> joining([this] { pool_.join(); });
            joined_ = joining.get_future().share();
            joiner_ = std::thread(std::move(joining));
        }
        joined = joined_;
    }
    return joined.wait_for(bound) == std::future_status::ready;
}

}  // namespace runtime
