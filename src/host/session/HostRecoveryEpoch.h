#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillon {

// One recovery generation: its number, the surface the viewer sees for it and the SSRC of its
// video stream (0 when the generation carries no video because no window is selected).
struct HostRecoveryEpoch {
    // Largest generation and surface number the viewer can hold exactly (2^53 - 1).
    static constexpr std::int64_t kMaxNumber = 9007199254740991;

    std::int64_t epoch = 0;
    std::int64_t surfaceID = 0;
    std::uint32_t videoSourceSSRC = 0;

    // The `recovery_state` line announcing this generation; "videoSourceSsrc" is present even
    // when it is 0.
    nlohmann::json stateMessage() const;

    // The `recovery_commit` line. A generation with video needs the stream's timestamp, one
    // without video must have none; otherwise throws HostFailure "TRANSPORT_RESPONSE_INVALID".
    nlohmann::json commitMessage(std::optional<std::uint32_t> timestamp) const;

    bool operator==(const HostRecoveryEpoch&) const = default;
};

}  // namespace quillon
