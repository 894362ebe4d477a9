// The viewer's confirmation that it shows the picture of the new recovery generation: input
// opens again only for that picture, once it is really in place.

#include "host/core/HostFailure.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ControlCommand.h"
#include "host/session/HelperEventFields.h"
#include "host/session/HostRecoveryVideoEpoch.h"
#include "host/session/HostWire.h"
#include "host/session/MacHostController.h"

namespace quillon {

namespace {

HostFailure notConfirmed() { return HostFailure("INPUT_UNAVAILABLE", "回復画面の確認がまだ完了していません。"); }

HostFailure surfaceChanged() {
    return HostFailure("SURFACE_CHANGED", "画面が切り替わりました。新しい映像から操作してください。");
}

}  // namespace

void MacHostController::resumeInput(const ControlCommand& command) {
    using Kind = HostRecoveryPhase::Kind;
    const auto kind = recoveryPhase_.kind();
    if (kind == Kind::legacy) throw notConfirmed();

    // Read strictly, as the recovery records are: the viewer echoes numbers the host sent.
    const auto& values = command.values();
    const auto id = HostRecoveryVideoEpoch::integer(HelperEventFields::member(values, "id"));
    const auto surface = HostRecoveryVideoEpoch::integer(HelperEventFields::member(values, "surfaceId"));
    if (!HelperEventFields::hasExactKeys(values, {"type", "id", "surfaceId"}) || !id || *id < 1 ||
        *id > HostRecoveryEpoch::kMaxNumber || !surface) {
        throw notConfirmed();
    }

    if (kind == Kind::resumed) {
        if (*surface != recoveryPhase_.epoch()->surfaceID) throw surfaceChanged();
        // A repeated confirmation is answered again and changes nothing.
        if (resumedInputID_ != id) throw notConfirmed();
        send(HostWire::ack(*id));
        return;
    }
    if (kind != Kind::committed) throw notConfirmed();

    const auto epoch = *recoveryPhase_.epoch();
    if (*surface != epoch.surfaceID) throw surfaceChanged();
    if (surfaceID_ != *surface || releasing_ || !stranded_.empty() || startingCapture_) throw notConfirmed();
    if (epoch.videoSourceSSRC == 0) {
        if (capture_ || videoTimestamp_) throw notConfirmed();
    } else if (!capture_ || capture_->ssrc() != epoch.videoSourceSSRC || !videoTimestamp_) {
        throw notConfirmed();
    }

    resumedInputID_ = *id;
    recoveryPhase_ = HostRecoveryPhase::resumed(HostRecoveryEpoch{epoch.epoch, *surface, epoch.videoSourceSSRC});
    send(HostWire::ack(*id));
    publishState();
    show(selected_ ? "選んだ窓を配信しています" : "窓の選択を待っています");
}

}  // namespace quillon
