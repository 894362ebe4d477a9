/*
 * Counts each screen check, then either parks it on a new pending entry or rethrows the error the
 * test set.
 */
#include "support/shell/FakePermissionSystem.h"

#include "runtime/Asio.h"

namespace quillon::testing {

runtime::Awaitable<void> FakePermissionSystem::screenEffective() {
    ++effectiveCalls;
    if (holdEffective) {
        auto gate = pendingEffective.emplace_back();
        co_await gate.wait();
        // A held call never consults effectiveError.
        co_return;
    }
    if (effectiveError) std::rethrow_exception(effectiveError);
}

runtime::Awaitable<bool> FakePermissionSystem::requestScreen() { co_return requestAnswer; }

}  // namespace quillon::testing
