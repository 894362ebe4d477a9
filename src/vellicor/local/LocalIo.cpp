#include "vellicor/local/LocalIo.h"

#include <cmath>

#include "crypto/SecureRandom.h"
#include "runtime/IoThread.h"

namespace vellicor {

namespace {

// The crypto library registers its exit-time clean-up on first use. Using it before the thread
// exists puts that clean-up after the thread's join at process exit, so the library's
// per-thread state (the pairing thread seals frames) is released by the thread's own end
// instead of being left behind.
runtime::IoThread& pairingThread() {
    (void)crypto::SecureRandom::bytes(1);
    static runtime::IoThread thread;
    return thread;
}

}  // namespace

runtime::Executor LocalIo::context() {
    static runtime::IoThread& thread = pairingThread();
    return thread.executor();
}

runtime::Executor LocalIo::newStrand() { return asio::make_strand(context()); }

std::chrono::nanoseconds LocalIo::duration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    // About 100 years; any wait longer than that is effectively forever.
    constexpr double most = 100.0 * 365 * 24 * 3600;
    if (seconds > most) seconds = most;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace vellicor
