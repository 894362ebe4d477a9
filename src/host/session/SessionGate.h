#pragma once

#include <cstdint>
#include <memory>

namespace quillon {

class TransportSession;

// The session controller's fences for asynchronous work. Work that publishes to the viewer or
// changes the surface records `generation` when it starts, a viewer command records
// `peerGeneration` when it is queued; either acts only while its counter is unchanged and the
// helper it belongs to is still the owner. Both counters only grow, one step at a time, and
// wrap at their maximum.
struct SessionGate {
    std::uint64_t generation = 0;
    std::uint64_t peerGeneration = 0;
    // The helper of the current listen, held weakly so the gate never keeps a helper alive.
    std::weak_ptr<TransportSession> owner;

    // Makes every pending step of the surface and every queued command stale.
    void advance() noexcept {
        ++generation;
        ++peerGeneration;
    }

    bool ownedBy(const std::shared_ptr<TransportSession>& helper) const noexcept {
        return helper && owner.lock() == helper;
    }
};

}  // namespace quillon
