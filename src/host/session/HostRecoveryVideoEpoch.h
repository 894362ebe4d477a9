#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillon {

// The parsed `recovery_video_epoch` event: the RTP timestamp the helper reports as the epoch
// of a generation's video stream.
struct HostRecoveryVideoEpoch {
    std::int64_t epoch = 0;
    std::int64_t surfaceID = 0;
    std::uint32_t sourceSSRC = 0;
    std::uint32_t rtpTimestamp = 0;

    // Strict parse of a decoded helper line; throws HostFailure "TRANSPORT_RESPONSE_INVALID".
    explicit HostRecoveryVideoEpoch(const nlohmann::json& event);
    HostRecoveryVideoEpoch(std::int64_t epoch, std::int64_t surfaceID, std::uint32_t sourceSSRC,
                           std::uint32_t rtpTimestamp)
        : epoch(epoch), surfaceID(surfaceID), sourceSSRC(sourceSSRC), rtpTimestamp(rtpTimestamp) {}

    // The strict integer reader shared with the viewer-command parser. `value` is the member
    // found under one key, or null when the key is missing. Gives the value only for a JSON
    // number written without fraction or exponent that fits a signed 64-bit integer; a
    // missing member, a text, a boolean, null or a number read as floating point gives none.
    // Ranges are the caller's business.
    static std::optional<std::int64_t> integer(const nlohmann::json* value) noexcept;

    bool operator==(const HostRecoveryVideoEpoch&) const = default;
};

}  // namespace quillon
