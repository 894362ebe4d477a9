#include "app/RunningHost.h"

#include <chrono>

#include "platform/xdg/SchemeCallbackClient.h"

namespace quillon::app {

namespace {

// Long enough for a quit under way to end: its stop and the helper's end each run under bounds
// of their own, a few seconds each.
constexpr std::chrono::seconds kAnswerBound{60};

}  // namespace

RunningHost::Answer RunningHost::askToShowPanel(const std::string& socketPath) {
    using Delivery = platform::SchemeCallbackClient::Delivery;
    // The client checks that the socket's server is this same user before it sends anything.
    switch (platform::SchemeCallbackClient::deliver(socketPath, showPanelRequest, kAnswerBound)) {
        case Delivery::Taken: return Answer::shown;
        case Delivery::NoInstance: return Answer::noHost;
        case Delivery::NotWaiting:
        case Delivery::Failed: break;
    }
    return Answer::refused;
}

}  // namespace quillon::app
