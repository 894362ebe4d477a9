#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/session/HostRecoveryEpoch.h"

namespace quillon {

// The parsed `recovery_state_registered` event: the helper registered a generation.
struct HostRecoveryRegistered {
    std::int64_t epoch = 0;
    std::int64_t surfaceID = 0;
    std::uint32_t videoSourceSSRC = 0;  // 0 names a generation without video

    // Strict parse of a decoded helper line; throws HostFailure "TRANSPORT_RESPONSE_INVALID".
    explicit HostRecoveryRegistered(const nlohmann::json& event);

    // The generation this registration names, to compare with the one being waited for.
    HostRecoveryEpoch record() const { return HostRecoveryEpoch{epoch, surfaceID, videoSourceSSRC}; }

    bool operator==(const HostRecoveryRegistered&) const = default;
};

}  // namespace quillon
