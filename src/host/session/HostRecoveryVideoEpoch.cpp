/*
 * Reads the recovery_video_epoch helper event and supplies the strict integer reader that the
 * registration parser also uses. The constructor checks the exact key set and the type text, reads
 * four integers through integer(), and range-checks them before narrowing the source SSRC and RTP
 * timestamp to 32 bits. Any failure throws HostFailure.
 */
#include "host/session/HostRecoveryVideoEpoch.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "host/core/HostFailure.h"
#include "host/session/HostRecoveryEpoch.h"
#include "host/session/RecoveryFieldReaders.h"

namespace quillon {

using namespace recovery_fields;

std::optional<std::int64_t> HostRecoveryVideoEpoch::integer(const nlohmann::json* value) noexcept {
    if (value == nullptr) return std::nullopt;
    // Booleans are their own JSON type here, so they never pass as 0 or 1.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    // nlohmann's parser stores a non-negative integer as unsigned, so such values land here and
    // are kept only up to the signed 64-bit maximum; 9223372036854775808 gives none.
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

HostRecoveryVideoEpoch::HostRecoveryVideoEpoch(const nlohmann::json& event) {
    auto refuse = [] { throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復映像の通知が不正です。"); };
    static constexpr std::array<std::string_view, 5> kKeys = {"type", "epoch", "surfaceId", "sourceSsrc",
                                                              "rtpTimestamp"};
    if (!hasExactKeys(event, kKeys)) refuse();
    if (!isText(event.at("type"), "recovery_video_epoch")) refuse();
    auto e = integer(member(event, "epoch"));
    if (!e) refuse();
    auto s = integer(member(event, "surfaceId"));
    if (!s) refuse();
    auto ssrc = integer(member(event, "sourceSsrc"));
    if (!ssrc) refuse();
    auto ts = integer(member(event, "rtpTimestamp"));
    if (!ts) refuse();
    // The source SSRC must be at least 1, while an RTP timestamp of 0 is accepted.
    if (*ssrc < 1 || *ssrc > kMaxUInt32 || *ts < 0 || *ts > kMaxUInt32) refuse();
    if (!inGenerationRange(*e) || !inGenerationRange(*s)) {
        throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復世代または画面番号が不正です。");
    }
    epoch = *e;
    surfaceID = *s;
    sourceSSRC = static_cast<std::uint32_t>(*ssrc);
    rtpTimestamp = static_cast<std::uint32_t>(*ts);
}

}  // namespace quillon
