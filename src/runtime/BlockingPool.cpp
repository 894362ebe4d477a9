#include "runtime/BlockingPool.h"

#include <algorithm>
#include <thread>

namespace runtime {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

BlockingPool& BlockingPool::shared() {
    // Blocking calls mostly wait on the network or a daemon, so a few more threads than
    // cores keeps one slow call from holding up the others.
    static BlockingPool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace runtime
