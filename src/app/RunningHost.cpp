#include "app/RunningHost.h"

#include "platform/xdg/SchemeCallbackClient.h"

namespace quillon::app {

RunningHost::Answer RunningHost::askToShowPanel(const std::string& socketPath) {
    using Delivery = platform::SchemeCallbackClient::Delivery;
    // The client checks that the socket's server is this same user before it sends anything.
    switch (platform::SchemeCallbackClient::deliver(socketPath, showPanelRequest)) {
        case Delivery::Taken: return Answer::shown;
        case Delivery::NoInstance: return Answer::noHost;
        case Delivery::NotWaiting:
        case Delivery::Failed: break;
    }
    return Answer::refused;
}

}  // namespace quillon::app
