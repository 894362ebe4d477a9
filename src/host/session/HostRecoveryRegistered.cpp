/*
 * Turns one decoded recovery_state_registered helper event into epoch, surface and video-source
 * fields, and refuses anything not shaped exactly right with HostFailure. Integers go through
 * HostRecoveryVideoEpoch::integer, so booleans, floats and texts never pass.
 */
#include "host/session/HostRecoveryRegistered.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "host/core/HostFailure.h"
#include "host/session/HostRecoveryVideoEpoch.h"
#include "host/session/RecoveryFieldReaders.h"

namespace quillon {

using namespace recovery_fields;

HostRecoveryRegistered::HostRecoveryRegistered(const nlohmann::json& event) {
    auto refuse = [] { throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復媒体の登録通知が不正です。"); };
    static constexpr std::array<std::string_view, 4> kKeys = {"type", "epoch", "surfaceId", "videoSourceSsrc"};
    if (!hasExactKeys(event, kKeys)) refuse();
    if (!isText(event.at("type"), "recovery_state_registered")) refuse();
    auto e = HostRecoveryVideoEpoch::integer(member(event, "epoch"));
    if (!e) refuse();
    auto s = HostRecoveryVideoEpoch::integer(member(event, "surfaceId"));
    if (!s) refuse();
    auto ssrc = HostRecoveryVideoEpoch::integer(member(event, "videoSourceSsrc"));
    if (!ssrc) refuse();
    // Unlike the video epoch's sourceSsrc, 0 passes here because it names a generation without
    // video; the upper bound is checked before the narrowing cast below.
    if (*ssrc < 0 || *ssrc > kMaxUInt32) refuse();
    if (!inGenerationRange(*e) || !inGenerationRange(*s)) {
        throw HostFailure("TRANSPORT_RESPONSE_INVALID", "回復世代または画面番号が不正です。");
    }
    epoch = *e;
    surfaceID = *s;
    videoSourceSSRC = static_cast<std::uint32_t>(*ssrc);
}

}  // namespace quillon
