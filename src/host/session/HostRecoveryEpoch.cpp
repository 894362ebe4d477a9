/*
 * Builds the two JSON lines that announce and then commit a recovery generation, both from the
 * record's fields.
 */
#include "host/session/HostRecoveryEpoch.h"

#include "host/core/HostFailure.h"

namespace quillon {

nlohmann::json HostRecoveryEpoch::stateMessage() const {
    return nlohmann::json{
        {"type", "recovery_state"},
        {"epoch", epoch},
        {"surfaceId", surfaceID},
        {"videoSourceSsrc", videoSourceSSRC},
    };
}

nlohmann::json HostRecoveryEpoch::commitMessage(std::optional<std::uint32_t> timestamp) const {
    const bool hasVideo = videoSourceSSRC != 0;
    // A timestamp is required exactly when the SSRC is nonzero. For example, SSRC 0 with a
    // timestamp throws.
    if (hasVideo != timestamp.has_value()) {
        throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復映像の時刻が不正です。");
    }
    nlohmann::json message{
        {"type", "recovery_commit"},
        {"epoch", epoch},
        {"surfaceId", surfaceID},
        {"videoSourceSsrc", videoSourceSSRC},
    };
    // Without video the key is left out entirely instead of being sent as null.
    if (timestamp) message["videoTimestamp"] = *timestamp;
    return message;
}

}  // namespace quillon
