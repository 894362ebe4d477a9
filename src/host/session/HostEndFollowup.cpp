/*
 * Advances a small state machine over the events that follow a session end. Any event whose kind,
 * order or value does not fit the end's reason is rejected. Each receive method checks before it
 * assigns phase_, so a throw leaves the phase unchanged.
 */
#include "host/session/HostEndFollowup.h"

#include "host/core/HostFailure.h"

namespace quillon {

using Reason = HostSessionEnd::Reason;

void HostEndFollowup::receiveStatus(std::string_view state) {
    const Reason reason = ending_.reason();
    // Only a replaced session reports "session_replaced"; every other status-first reason reports
    // "disconnected".
    const std::string_view expected = reason == Reason::sessionReplaced ? "session_replaced" : "disconnected";
    if (phase_ != Phase::status || reason == Reason::peerLeft || state != expected) {
        throw HostFailure("TRANSPORT_RESPONSE_INVALID", "通信子の終了分類と状態の順序が一致しません。");
    }
    // A replaced session is finished after its status, while every other reason still owes an
    // error.
    phase_ = reason == Reason::sessionReplaced ? Phase::complete : Phase::error;
}

void HostEndFollowup::receiveError(std::string_view code) {
    const Reason reason = ending_.reason();
    std::string_view expected;
    switch (reason) {
        case Reason::peerLeft: expected = "PEER_LEFT"; break;
        case Reason::rtcpClosed: expected = "RTCP_READ_FAILED"; break;
        case Reason::controlClosed:
        case Reason::peerDisconnected:
        case Reason::peerFailed:
        case Reason::peerClosed: expected = "PEER_DISCONNECTED"; break;
        case Reason::sessionReplaced: break;  // a replaced session is never followed by an error
    }
    // For example, peerFailed in the error phase accepts only "PEER_DISCONNECTED".
    if (phase_ != Phase::error || reason == Reason::sessionReplaced || code != expected) {
        throw HostFailure("TRANSPORT_RESPONSE_INVALID", "通信子の終了分類とエラーの順序が一致しません。");
    }
    phase_ = Phase::complete;
}

}  // namespace quillon
