// Helper events: the checks of each event's keys and values, what each event changes, the
// end of a viewer's session, and the rejection that ends a listen after an event that cannot
// be accepted. The `status` event has a file of its own.

#include <string_view>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/login/HostLoginMessage.h"
#include "host/login/HostLoginService.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ErrorText.h"
#include "host/session/HelperEventFields.h"
#include "host/session/HostRecoveryRegistered.h"
#include "host/session/HostRecoveryVideoEpoch.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

using Fields = HelperEventFields;

// The code used for every event whose shape is wrong, unless a more specific code applies.
constexpr const char* kInvalidResponse = "TRANSPORT_RESPONSE_INVALID";
// Compared against the code of error events to recognize the link's own write failure.
constexpr std::string_view kWriteFailed = "TRANSPORT_WRITE_FAILED";  // the link's synthetic event

// The events seen many times a second; they stay out of the log.
bool isFrequent(const std::string& type) {
    return type == "stats" || type == "control" || type == "video_epoch" || type == "keyframe_requested";
}

// Both a missing port and one outside 1–65535 fail; for example 0 and 70000 are refused.
bool validPort(const std::optional<std::int64_t>& port) { return port && *port >= 1 && *port <= 65535; }

}  // namespace

// Dispatches one helper event. The checks run in order: an earlier rejection silences the helper,
// the type must be text, the event is logged, and after a session end only some types pass.
void MacHostController::receive(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child) {
    // After a rejected event nothing more of this helper is heard.
    if (sessionEndInvalid_) return;
    const auto* typeValue = Fields::member(event, "type");
    if (!Fields::isText(typeValue)) {
        reject(kInvalidResponse, "通信部品の通知が不正です。");
        return;
    }
    const auto& type = typeValue->get_ref<const std::string&>();
    // Events about to be rejected are logged as well.
    if (!isFrequent(type)) transportLog_->info("event {} {}", type, Fields::summary(event));

    // Once session_ended is accepted, only status, error and another session_ended get through,
    // and receiveSessionEnd rejects a second session_ended as a duplicate.
    if (sessionEnd_ && type != "status" && type != "error" && type != "session_ended") {
        reject(kInvalidResponse, "終了後に許可されない通信通知を受信しました。");
        return;
    }
    if (type == "media_ready") {
        receiveMediaReady(event);
    } else if (type == "status") {
        receiveStatus(event, child);
    } else if (type == "error") {
        receiveError(event);
    } else if (type == "session_ended") {
        receiveSessionEnd(event);
    } else if (type == "control") {
        receiveControl(event, child);
    } else if (type == "video_epoch") {
        receiveVideoEpoch(event);
    } else if (type == "recovery_state_registered") {
        receiveRegistration(event);
    } else if (type == "recovery_video_epoch") {
        receiveRecoveryVideo(event, child);
    } else if (type == "keyframe_requested") {
        receiveKeyframeRequest(event);
    } else if (type == "stats") {
        receiveStats(event);
    } else {
        reject(kInvalidResponse, "未知の通信通知を受信しました。");
    }
}

void MacHostController::receiveMediaReady(const nlohmann::json& event) {
    const auto video = Fields::integer(Fields::member(event, "videoPort"));
    const auto audio = Fields::integer(Fields::member(event, "audioPort"));
    // Ports must be exactly these keys, both in range, and different; for example videoPort 5000
    // with audioPort 5000 is rejected.
    if (!Fields::hasExactKeys(event, {"type", "videoPort", "audioPort"}) || !validPort(video) || !validPort(audio) ||
        *video == *audio) {
        reject("INVALID_PORT", "映像と音声の受け口が不正です。");
        return;
    }
    videoPort_ = *video;
    audioPort_ = *audio;
}

// Two shapes are accepted: exactly type, code and message; or those keys plus a numeric now, which
// is allowed only for TIME_OFF. A now on any other code is rejected.
void MacHostController::receiveError(const nlohmann::json& event) {
    const auto* now = Fields::member(event, "now");
    std::optional<std::int64_t> serverMillis;
    // A now that is not a number leaves serverMillis empty, so the event can only be accepted as
    // the plain shape, which has no now key.
    if (Fields::isNumber(now)) serverMillis = Fields::signed64(*now);

    const auto* codeValue = Fields::member(event, "code");
    const auto* messageValue = Fields::member(event, "message");
    if (!Fields::isText(codeValue) || !Fields::isText(messageValue)) {
        reject(kInvalidResponse, "通信部品のエラー通知が不正です。");
        return;
    }
    const auto& code = codeValue->get_ref<const std::string&>();
    const auto& message = messageValue->get_ref<const std::string&>();
    const bool plain = Fields::hasExactKeys(event, {"type", "code", "message"});
    const bool timed =
        code == "TIME_OFF" && serverMillis && Fields::hasExactKeys(event, {"type", "code", "message", "now"});
    if (!plain && !timed) {
        reject(kInvalidResponse, "通信部品のエラー通知が不正です。");
        return;
    }
    if (sessionEnd_ && code == kWriteFailed) {
        // The link's own report of a line it could not write, not the helper's: it keeps no
        // order with the helper's lines, and once the session has ended it is the helper that
        // left after its orderly end. Judging the end's lines by it would turn that end into a
        // fault and give listening up. The exit still decides what follows.
        transportLog_->info("write after the session ended failed; the helper's exit decides");
        return;
    }
    // The follow-up exists only after a session end. If it throws on this code, the event is
    // rejected and nothing below runs.
    if (endFollowup_) {
        try {
            endFollowup_->receiveError(code);
        } catch (...) {
            rejectWithCurrentFailure();
            return;
        }
    }
    // After a session end, errors no longer change what decides the next listen.
    if (!sessionEnd_) recordSignalLoss(code, timed ? serverMillis : std::nullopt);

    std::string detail;
    if (code == "NOT_SIGNED_IN") {
        removedFromEntry();
        detail = "このMacは親の端末のリストから外れました。QRを表示して追加し直してください。";
    } else {
        detail = message + "（" + code + "）";
    }
    show(HostL10n::error(code, detail, HostL10n::japanese(), runtime::Bundle::main()));
}

// What an error of the helper means for listening again, decided when the helper exits.
void MacHostController::recordSignalLoss(const std::string& code, std::optional<std::int64_t> serverMillis) {
    // The branch order matters. While a viewer is connected, every code is recorded. Without one,
    // a signal connect or disconnect is recorded. ROOM_BUSY is recorded only before the child
    // registers and while reclaims remain, and each one uses a reclaim: with roomReclaims_ at 1,
    // the first is recorded and the second is not. TIME_OFF also corrects the signing clock when a
    // server time came with it. Other codes leave signalLoss_ as it was.
    const bool viewer = connected_.get();
    if ((code == "SIGNAL_CONNECT_FAILED" || code == "SIGNAL_DISCONNECTED") && !viewer) {
        signalLoss_ = code;
    } else if (code == "RECOVERY_BACKEND_FAILED" || viewer) {
        signalLoss_ = code;
    } else if (code == "ROOM_BUSY" && !childRegistered_ && roomReclaims_ > 0) {
        --roomReclaims_;
        signalLoss_ = code;
    } else if (code == "TIME_OFF") {
        if (serverMillis) correctSigningClock(*serverMillis);
        signalLoss_ = code;
    }
}

// Listening is given up and the login and credential states are cleared before the stored
// admission is forgotten. A failure to forget is shown, not thrown, so the caller continues.
void MacHostController::removedFromEntry() {
    wantsListening_ = false;
    loginState_.set(HostLoginState::notAdmitted);
    credentialState_.set(CredentialState::missing);
    try {
        login_->forgetAdmission();
    } catch (...) {
        show(HostLoginMessage::text(HostLoginMessage::code(std::current_exception())));
    }
}

void MacHostController::receiveSessionEnd(const nlohmann::json& event) {
    std::optional<HostSessionEnd> ending;
    try {
        ending.emplace(event);
    } catch (...) {
        rejectWithCurrentFailure();
        return;
    }
    // The event is rejected if an end was already recorded, if an end clean-up is running, or if
    // the end's connected flag differs from the state the controller tracked.
    if (sessionEnd_ || endCleanupTask_.valid() || ending->connected() != childConnected_) {
        reject(kInvalidResponse, "通信子の終了分類が重複または接続状態と不一致です。");
        return;
    }
    sessionEnd_ = *ending;
    endFollowup_.emplace(*ending);

    // The recovery and release tasks of the ending listen are taken over here and handed to
    // endCleanup, which waits for them before releasing media.
    auto [recovery, release] = fenceEndingListen();
    connected_.set(false);
    listening_.set(false);

    cancelHeartbeat();
    cancelControlTail();  // not waited for: the exit clean-up waits for what matters

    auto media = detachSurface();
    endCleanupTask_ = runtime::Task<bool>::spawn(
        services_.mainExecutor,
        endCleanup(weak_from_this(), std::move(recovery), std::move(release), std::move(media)));
}

// This runs in three steps: wait for the cancelled recovery to settle, then for the release's
// result, then clean up the detached media. It returns true only if all three went well. An
// unsettled recovery is reported and counts as a failed release.
runtime::Awaitable<bool> MacHostController::endCleanup(std::weak_ptr<MacHostController> weak,
                                                       runtime::Task<void> recovery, runtime::Task<bool> release,
                                                       MediaResources media) {
    bool settled = true;
    if (recovery.valid()) {
        auto self = weak.lock();
        // This self lives only inside the block, so the controller is not kept alive while the
        // release below is awaited; it is locked again afterwards.
        if (!self) co_return false;
        settled = co_await self->settleCancelled(recovery, "recovery");
    }
    bool released = true;
    if (release.valid()) released = co_await resultOf(release);

    auto self = weak.lock();
    if (!self) co_return false;
    if (!settled) {
        // The recovery still running may yet start media of the session that ended.
        self->transportLog_->error("end clean-up: not ended cleanly, the recovery was still running");
        self->showUnsettledRelease();
        released = false;
    }
    std::exception_ptr failure = co_await self->cleanupFailure(std::move(media));
    if (!failure) co_return released;
    const std::string detail = "接続終了後の解放に失敗しました: " + ErrorText::describe(failure);
    self->show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
    co_return false;
}

void MacHostController::receiveControl(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child) {
    const auto* message = Fields::member(event, "message");
    // If the message key is missing, the exact-keys test fails first, so the null member is never
    // dereferenced.
    if (!Fields::hasExactKeys(event, {"type", "message"}) || !message->is_object()) {
        reject("INVALID_CONTROL", "操作通知が不正です。");
        return;
    }
    queueControl(*message, child);
}

// A valid time mark counts only in the legacy phase and for the current capture's SSRC; otherwise
// it is dropped without a rejection. The timestamp it sets is one of the things executeInput
// requires before it runs input.
void MacHostController::receiveVideoEpoch(const nlohmann::json& event) {
    const auto* source = Fields::member(event, "sourceSsrc");
    const auto* timestamp = Fields::member(event, "rtpTimestamp");
    if (!Fields::hasExactKeys(event, {"type", "sourceSsrc", "rtpTimestamp"}) || !Fields::isNumber(source) ||
        !Fields::isNumber(timestamp)) {
        reject(kInvalidResponse, "映像の時刻通知が不正です。");
        return;
    }
    const auto ssrc = Fields::unsigned32(*source);
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::legacy || !capture_ || capture_->ssrc() != ssrc) return;
    videoTimestamp_ = Fields::unsigned32(*timestamp);
    publishState();
}

// A waiter is resumed only when the phase is registering for this epoch and the waiter waits for
// the same epoch.
void MacHostController::receiveRegistration(const nlohmann::json& event) {
    std::optional<HostRecoveryEpoch> registered;
    try {
        registered = HostRecoveryRegistered(event).record();
    } catch (...) {
        rejectWithCurrentFailure();
        return;
    }
    // A registration of another generation, or one nobody waits for, changes nothing.
    if (!recoveryPhase_.is(HostRecoveryPhase::Kind::registering, *registered) || !registrationWaiter_ ||
        !(registrationWaiter_->epoch == *registered)) {
        return;
    }
    // The waiter is moved out and the phase set to starting before it resumes, so the resumed
    // coroutine finds no waiter and the new phase.
    auto waiter = std::move(*registrationWaiter_);
    registrationWaiter_.reset();
    recoveryPhase_ = HostRecoveryPhase::starting(*registered);
    waiter.continuation.resume();
}

void MacHostController::receiveRecoveryVideo(const nlohmann::json& event,
                                             const std::shared_ptr<TransportSession>& child) {
    std::optional<HostRecoveryVideoEpoch> video;
    try {
        video.emplace(event);
    } catch (...) {
        rejectWithCurrentFailure();
        return;
    }
    const HostRecoveryEpoch epoch{video->epoch, video->surfaceID, video->sourceSSRC};
    // Video for another epoch, surface or SSRC, or video arriving with no capture, is dropped
    // silently.
    if (!recoveryPhase_.is(HostRecoveryPhase::Kind::awaitingVideo, epoch) || !capture_ ||
        capture_->ssrc() != video->sourceSSRC) {
        return;
    }
    videoTimestamp_ = video->rtpTimestamp;
    // Committing may throw; the failure then rejects the event like malformed input.
    try {
        commitRecoveryIfReady(child);
    } catch (...) {
        rejectWithCurrentFailure();
    }
}

void MacHostController::receiveKeyframeRequest(const nlohmann::json& event) {
    if (!Fields::hasExactKeys(event, {"type"})) {
        reject(kInvalidResponse, "映像の再取得通知が不正です。");
        return;
    }
    // Without a capture, the request is accepted and ignored.
    if (capture_) capture_->requestKeyframe();
}

void MacHostController::receiveStats(const nlohmann::json& event) {
    // Only checked: the statistics are the helper's business.
    const bool valid = Fields::hasExactKeys(event, {"type", "videoPackets", "audioPackets", "bytesSent",
                                                    "localCandidateType", "remoteCandidateType"}) &&
                       Fields::isNumber(Fields::member(event, "videoPackets")) &&
                       Fields::isNumber(Fields::member(event, "audioPackets")) &&
                       Fields::isNumber(Fields::member(event, "bytesSent")) &&
                       Fields::isText(Fields::member(event, "localCandidateType")) &&
                       Fields::isText(Fields::member(event, "remoteCandidateType"));
    // The values are only checked for shape; none of them is stored.
    if (!valid) reject(kInvalidResponse, "通信統計の通知が不正です。");
}

// Rejection ------------------------------------------------------------------------------------------

void MacHostController::reject(std::string_view code, std::string_view detail) {
    // Rejections of malformed events never listen again on their own: rearm is false.
    rejectTransportEvent(HostL10n::error(code, detail, HostL10n::japanese(), runtime::Bundle::main()), false);
}

void MacHostController::rejectWithCurrentFailure() {
    rejectTransportEvent(ErrorText::describe(std::current_exception()), false);
}

// Only the first rejection acts. It silences the helper through sessionEndInvalid_ and turns
// listening off. stopAfterRejection turns listening back on only when rearm is set.
void MacHostController::rejectTransportEvent(std::string message, bool rearm) {
    if (sessionEndInvalid_) return;
    transportLog_->error("rejected transport event: {}", message);
    sessionEndInvalid_ = true;
    wantsListening_ = false;
    show(message);
    runtime::Task<void>::spawn(services_.mainExecutor, stopAfterRejection(weak_from_this(), std::move(message), rearm));
}

runtime::Awaitable<void> MacHostController::stopAfterRejection(std::weak_ptr<MacHostController> weak,
                                                               std::string message, bool rearm) {
    auto self = weak.lock();
    if (!self) co_return;
    // If the stop does not complete, the message is not shown again and no rearm happens.
    if (!co_await self->stop()) co_return;
    // The reason stays in the status line instead of "stopped".
    self->show(message);
    if (rearm) {
        self->wantsListening_ = true;
        self->scheduleRearm(false);
    }
}

}  // namespace quillon
