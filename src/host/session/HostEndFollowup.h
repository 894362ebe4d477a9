#pragma once

#include <string_view>

#include "host/session/HostSessionEnd.h"

namespace quillon {

// Checks that the `status` and `error` events which must follow a `session_ended` arrive in
// the order its reason requires. Only a follow-up that reached `complete` counts as an
// orderly end.
class HostEndFollowup {
public:
    // The kind of event expected next; `complete` is final.
    enum class Phase { status, error, complete };

    // A peer that left reports its error first; every other reason starts with a status.
    explicit HostEndFollowup(HostSessionEnd ending)
        : ending_(ending), phase_(ending.reason() == HostSessionEnd::Reason::peerLeft ? Phase::error : Phase::status) {}

    const HostSessionEnd& ending() const noexcept { return ending_; }
    Phase phase() const noexcept { return phase_; }
    bool complete() const noexcept { return phase_ == Phase::complete; }

    // The state of a `status` event. Throws HostFailure "TRANSPORT_RESPONSE_INVALID" and
    // leaves the phase unchanged when the event is out of order or unexpected.
    void receiveStatus(std::string_view state);

    // The code of an `error` event; same failure rule as receiveStatus.
    void receiveError(std::string_view code);

private:
    HostSessionEnd ending_;
    Phase phase_;
};

}  // namespace quillon
