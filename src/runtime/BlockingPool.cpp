#include "runtime/BlockingPool.h"

namespace runtime {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

}  // namespace runtime
