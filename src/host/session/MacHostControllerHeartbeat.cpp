// The heartbeat of a connected viewer: once a second, held input that the viewer stopped
// refreshing is released and, while a window is streamed and no change of picture runs, the
// window is looked at again: gone or minimised is a capture failure, resized is selected
// again, moved only moves the input target.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/input/InputTarget.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"
#include "runtime/Sleep.h"

namespace quillon {

void MacHostController::installHeartbeat(const std::shared_ptr<TransportSession>& child) {
    cancelHeartbeat();
    // Bound to this viewer: once the peer generation moves on, the ticks do nothing until the
    // timer is replaced.
    tick_ = runtime::Task<void>::spawn(
        services_.mainExecutor,
        heartbeatTimer(weak_from_this(), child, gate_.peerGeneration, services_.heartbeatInterval));
}

void MacHostController::cancelHeartbeat() {
    if (tick_.valid()) tick_.cancel();
    tick_ = {};
}

runtime::Awaitable<void> MacHostController::heartbeatTimer(std::weak_ptr<MacHostController> weak,
                                                           std::weak_ptr<TransportSession> child, std::uint64_t ticket,
                                                           std::chrono::nanoseconds interval) {
    for (;;) {
        try {
            co_await runtime::sleep(interval);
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

void MacHostController::heartbeat() {
    input_->checkLease();
    const auto kind = recoveryPhase_.kind();
    const bool steady = kind == HostRecoveryPhase::Kind::legacy || kind == HostRecoveryPhase::Kind::resumed;
    if (!steady || !connected_.get() || scanning_ || transitioning_ || !selected_) return;
    // At most one check at a time; a slow one only skips the checks of the ticks meanwhile.
    scanning_ = true;
    runtime::Task<void>::spawn(services_.mainExecutor, windowCheck(shared_from_this(), gate_.generation, *selected_));
}

runtime::Awaitable<void> MacHostController::windowCheck(std::shared_ptr<MacHostController> self,
                                                        std::uint64_t generation, WindowCatalog::Entry seen) {
    std::exception_ptr failure;
    try {
        co_await self->catalog_->refresh();
        const auto entry = self->catalog_->entry(seen.id);
        const bool cancelled = co_await runtime::isCancelled();
        // A newer selection, a stop or another viewer owns the picture now.
        if (!self->active(generation, nullptr, cancelled) || !self->selected_ || self->selected_->id != seen.id) {
            self->scanning_ = false;
            co_return;
        }
        if (entry.minimized) {
            throw HostFailure("WINDOW_MINIMIZED", "選んだ窓が最小化されました。一覧から選び直してください。");
        }
        if (entry.frame.width != seen.frame.width || entry.frame.height != seen.frame.height) {
            auto windowID = entry.id;
            std::optional<VideoProfile> sameQuality;
            co_await self->select(std::move(windowID), std::move(sameQuality), false);
        } else {
            self->input_->setTarget(InputTarget::of(entry));
            self->selected_ = entry;
            co_await self->ensureAudioQuietly(entry);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const bool cancelled = co_await runtime::isCancelled();
        if (self->active(generation, nullptr, cancelled)) {
            try {
                std::rethrow_exception(failure);
            } catch (const HostFailure& hostFailure) {
                self->captureFailed(hostFailure);
            } catch (...) {
                self->captureFailed(HostFailure("WINDOW_LIST_FAILED", ErrorText::describe(failure)));
            }
        }
    }
    self->scanning_ = false;
}

// The picture goes on whatever happens to the sound: media still being released or a failed
// listing of the application's sound processes are logged here, never a capture failure.
runtime::Awaitable<void> MacHostController::ensureAudioQuietly(WindowCatalog::Entry entry) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await ensureAudio(std::move(entry));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) audioLog_->error("heartbeat start skipped: {}", ErrorText::diagnostic(failure));
}

}  // namespace quillon
