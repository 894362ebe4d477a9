#pragma once

#include <optional>

#include "host/session/HostRecoveryEpoch.h"

namespace quillon {

// The controller's recovery state. The first five kinds belong to one generation and carry
// its epoch record; the other three carry nothing.
class HostRecoveryPhase {
public:
    enum class Kind {
        registering,          // state line sent; waiting for the helper's registration
        starting,             // registered; the new capture is being started
        awaitingVideo,        // capture running; waiting for the new stream's video epoch
        committed,            // commit line sent; waiting for the viewer to confirm the surface
        resumed,              // the viewer confirmed the surface; input flows again
        legacy,               // recovery not enabled for this helper session
        cleaning,             // old media being released or a generation being prepared
        waitingForConnected,  // old media released; waiting for the viewer to come back
    };

    // The initial value.
    HostRecoveryPhase() = default;

    static HostRecoveryPhase registering(HostRecoveryEpoch epoch) { return {Kind::registering, epoch}; }
    static HostRecoveryPhase starting(HostRecoveryEpoch epoch) { return {Kind::starting, epoch}; }
    static HostRecoveryPhase awaitingVideo(HostRecoveryEpoch epoch) { return {Kind::awaitingVideo, epoch}; }
    static HostRecoveryPhase committed(HostRecoveryEpoch epoch) { return {Kind::committed, epoch}; }
    static HostRecoveryPhase resumed(HostRecoveryEpoch epoch) { return {Kind::resumed, epoch}; }
    static HostRecoveryPhase legacy() { return {}; }
    static HostRecoveryPhase cleaning() { return {Kind::cleaning, std::nullopt}; }
    static HostRecoveryPhase waitingForConnected() { return {Kind::waitingForConnected, std::nullopt}; }

    Kind kind() const noexcept { return kind_; }
    // The generation of the first five kinds; none for the others.
    const std::optional<HostRecoveryEpoch>& epoch() const noexcept { return epoch_; }

    // True when this phase is `kind` for exactly the generation `epoch`.
    bool is(Kind kind, const HostRecoveryEpoch& epoch) const noexcept {
        return kind_ == kind && epoch_ && *epoch_ == epoch;
    }

    bool operator==(const HostRecoveryPhase&) const = default;

private:
    HostRecoveryPhase(Kind kind, std::optional<HostRecoveryEpoch> epoch) : kind_(kind), epoch_(epoch) {}

    Kind kind_ = Kind::legacy;
    std::optional<HostRecoveryEpoch> epoch_;
};

}  // namespace quillon
