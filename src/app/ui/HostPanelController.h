#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/login/HostLoginState.h"
#include "host/session/MacHostController.h"
#include "runtime/Awaitable.h"
#include "runtime/Observable.h"

namespace quillon::app {

// What the panel reads of the session controller and the actions it calls on it. The values
// are the controller's own observables; the actions start their work and return at once.
struct HostPanelController {
    using CredentialState = MacHostController::CredentialState;

    const runtime::Observable<std::string>& status;
    const runtime::Observable<CredentialState>& credentialState;
    const runtime::Observable<HostLoginState>& loginState;
    const runtime::Observable<bool>& listening;
    const runtime::Observable<std::optional<std::string>>& selectedTitle;

    // Starts listening; throws what the controller's listen() throws.
    std::function<void()> listen;
    // Starts a stop in a task of its own; its result is not shown.
    std::function<void()> startStop;
    // Starts a sign-out in a task of its own and reports its end (null: success) on the main
    // executor.
    std::function<void(std::function<void(std::exception_ptr)>)> startSignOut;
    // Asks for a fresh probe of the audio permission when it is unknown or failed.
    std::function<void()> recheckAudio;

    // The binding to a real controller, which must outlive the panel; `mainExecutor` is the
    // controller's.
    static HostPanelController of(std::shared_ptr<MacHostController> controller, runtime::Executor mainExecutor);
};

}  // namespace quillon::app
