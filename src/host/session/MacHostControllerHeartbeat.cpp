// The heartbeat of a connected viewer: once a second, held input that the viewer stopped
// refreshing is released. Following the streamed window's changes is the liveness check's.

#include <utility>

#include "host/input/HostInput.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Sleep.h"

namespace quillon {

void MacHostController::installHeartbeat(const std::shared_ptr<TransportSession>& child) {
    cancelHeartbeat();
    // Bound to this viewer: once the peer generation moves on, the ticks do nothing until the
    // timer is replaced.
    tick_ = runtime::Task<void>::spawn(services_.mainExecutor,
                                       heartbeatTimer(weak_from_this(), child, gate_.peerGeneration));
}

void MacHostController::cancelHeartbeat() {
    if (tick_.valid()) tick_.cancel();
    tick_ = {};
}

runtime::Awaitable<void> MacHostController::heartbeatTimer(std::weak_ptr<MacHostController> weak,
                                                           std::weak_ptr<TransportSession> child,
                                                           std::uint64_t ticket) {
    for (;;) {
        try {
            co_await runtime::sleep(heartbeatInterval);
        } catch (...) {
            co_return;  // cancelled
        }
        auto self = weak.lock();
        auto helper = child.lock();
        if (!self) co_return;
        const bool cancelled = co_await runtime::isCancelled();
        if (helper && self->peerActive(ticket, helper, cancelled)) self->heartbeat();
    }
}

void MacHostController::heartbeat() { input_->checkLease(); }

}  // namespace quillon
