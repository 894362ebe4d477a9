// The helper's `status` event: registration, a viewer's connection, recovery announcements
// and the follow-up of a session end, with the status line each of them shows.

#include <utility>

#include "host/session/HelperEventFields.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"

namespace quillon {

namespace {

// Error code shared by every rejection in this handler; only the status text says which check
// failed.
constexpr const char* kInvalidResponse = "TRANSPORT_RESPONSE_INVALID";

}  // namespace

void MacHostController::receiveStatus(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child) {
    const auto* stateValue = HelperEventFields::member(event, "state");
    // The event must hold exactly the keys type and state, with state as a string; an extra key, a
    // missing key or a non-text state is rejected before anything changes.
    if (!HelperEventFields::hasExactKeys(event, {"type", "state"}) || !HelperEventFields::isText(stateValue)) {
        reject(kInvalidResponse, "通信状態が不正です。");
        return;
    }
    const auto& state = stateValue->get_ref<const std::string&>();
    // These two end states are accepted only once an end follow-up exists; arriving before it,
    // they are treated as a protocol error.
    if (!endFollowup_ && (state == "session_replaced" || state == "disconnected")) {
        reject(kInvalidResponse, "終了分類より前に切断状態を受信しました。");
        return;
    }
    // The follow-up sees every state before the status line does; if it throws, its failure is
    // reported and no state below is applied.
    if (endFollowup_) {
        try {
            endFollowup_->receiveStatus(state);
        } catch (...) {
            rejectWithCurrentFailure();
            return;
        }
    }

    // The recovery phase decides how recovery_enabled and reconnecting are read: recovery_enabled
    // counts only in the legacy phase, reconnecting only outside it.
    const bool legacy = recoveryPhase_.kind() == HostRecoveryPhase::Kind::legacy;
    // A fresh registration clears the room reclaim count and the rearm backoff, so a later failure
    // starts its retries from the beginning.
    if (state == "registered") {
        listening_.set(true);
        childRegistered_ = true;
        roomReclaims_ = 0;
        rearmBackoff_.reset();
        show("スマートフォン・タブレットの接続を待っています");
    } else if (state == "connecting") {
        childSawViewer_ = true;
        show("直接接続を準備しています");
    } else if (state == "connected") {
        connectedStatus(child);
    } else if (state == "signaling_complete") {
        show(selected_ ? "選んだ窓を配信しています" : "窓の選択を待っています");
    } else if (state == "signaling_unavailable") {
        show("映像は継続中ですが端末切替を受け付けられません");
    } else if (state == "recovery_enabled") {
        // Outside the legacy phase this state is ignored; within it, recovery may begin only over
        // an existing connection.
        if (!legacy) return;
        if (!connected_.get()) {
            reject(kInvalidResponse, "回復機能の開始状態が不正です。");
            return;
        }
        beginRecovery(child, false);
    } else if (state == "reconnecting") {
        if (legacy) {
            reject(kInvalidResponse, "回復機能が有効ではありません。");
            return;
        }
        // When the viewer is not connected, reconnecting changes nothing.
        if (connected_.get()) beginRecovery(child, true);
    } else if (state == "session_replaced") {
        show("新しい端末へ切り替えています");
    } else if (state == "disconnected") {
        show("直接接続が切れました");
    } else {
        reject(kInvalidResponse, "未知の通信状態を受信しました。");
    }
}

void MacHostController::connectedStatus(const std::shared_ptr<TransportSession>& child) {
    // In a recovery phase a repeated connected is silently ignored, while in the legacy phase it
    // is a protocol error.
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::legacy) {
        // A viewer coming back to a recovery generation.
        if (connected_.get()) return;
        connected_.set(true);
        childConnected_ = true;
        installHeartbeat(child);
        // Only a phase waiting for the connection resumes its preparation; the other recovery
        // phases just regain the heartbeat.
        if (recoveryPhase_.kind() == HostRecoveryPhase::Kind::waitingForConnected) resumeRecoveryPreparation(child);
        return;
    }
    if (connected_.get()) {
        reject(kInvalidResponse, "接続通知が重複しました。");
        return;
    }
    connected_.set(true);
    childConnected_ = true;
    ++surfaceID_;
    show("接続しました。操作する窓を選んでください");
    // The generation is read before the publish is spawned, so a stop or gate advance in the
    // meantime makes that publish stale.
    const auto generation = gate_.generation;
    installHeartbeat(child);
    runtime::Task<void>::spawn(services_.mainExecutor, publishAfterConnect(shared_from_this(), child, generation));
}

runtime::Awaitable<void> MacHostController::publishAfterConnect(std::shared_ptr<MacHostController> self,
                                                                std::shared_ptr<TransportSession> child,
                                                                std::uint64_t generation) {
    co_await self->publishWindows(generation);
    const bool cancelled = co_await runtime::isCancelled();
    // The state is published only if the windows publish finished for the same generation and
    // helper and the task was not cancelled.
    if (self->active(generation, child, cancelled)) self->publishState();
}

}  // namespace quillon
