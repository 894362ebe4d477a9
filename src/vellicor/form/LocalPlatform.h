#pragma once

#include <memory>

#include "runtime/Awaitable.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/local/LocalInterfaces.h"
#include "vellicor/signin/AppleSignIn.h"
#include "vellicor/signin/ProviderEndpoints.h"
#include "vellicor/signin/SystemBrowser.h"
#include "vellicor/signin/WebAuthCallbacks.h"

namespace vellicor {

// The system services that the coordinator's live hooks bind to, owned by the composition root
// and handed in; each must outlive every coordinator made with them.
struct LocalPlatform {
    runtime::Executor main;  // where sign-in sessions live (the UI thread)
    runtime::Executor io;    // pairing sockets and timers, the loopback return server, the key-set cache
    // The coordinator's own strand runs on this executor; its secret-store calls block, so it
    // should be the blocking pool's.
    runtime::Executor work;
    std::shared_ptr<HttpSession> http;              // key sets and Google's token exchange
    std::shared_ptr<LocalInterfaces> interfaces;    // this device's addresses and networks
    std::shared_ptr<SystemBrowser> browser;         // the user's default browser
    std::shared_ptr<WebAuthCallbacks> callbacks;    // Google's return through the app's scheme
    AppleSignIn::ControllerFactory appleControllers;  // empty: no native sheet (Linux)
    ProviderEndpoints endpoints;
};

}  // namespace vellicor
