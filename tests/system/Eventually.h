#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillon::systemtest {

// Polls `done` every 50 ms until it holds or `bound` passes: what the system tests wait for
// (a log line, the screen, another process's records) costs a read each time.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace quillon::systemtest
