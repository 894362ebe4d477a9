/*
 * Binds the panel's view of a MacHostController: the controller's observables are handed out by
 * reference, and each action starts its work and returns. Stop and sign-out each run as a
 * coroutine spawned on the main executor.
 */
#include "app/ui/HostPanelController.h"

#include "runtime/Asio.h"
#include "runtime/Task.h"

namespace quillon::app {

namespace {

runtime::Awaitable<void> panelStop(std::shared_ptr<MacHostController> controller) {
    (void)co_await controller->stop();
}

runtime::Awaitable<void> panelSignOut(std::shared_ptr<MacHostController> controller,
                                      std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        co_await controller->signOut();
    } catch (...) {
        error = std::current_exception();
    }
    // done runs outside the try, so it is called exactly once whether signOut succeeds or throws.
    // An exception from done itself is not caught here.
    done(error);
}

}  // namespace

HostPanelController HostPanelController::of(std::shared_ptr<MacHostController> controller,
                                            runtime::Executor mainExecutor) {
    MacHostController& c = *controller;
    const runtime::Executor main = std::move(mainExecutor);
    // Each action lambda holds a shared_ptr copy, so the controller stays alive while this
    // struct's actions or their spawned tasks exist.
    return HostPanelController{
        c.status(),
        c.credentialState(),
        c.loginState(),
        c.listening(),
        c.selectedTitle(),
        [controller] { controller->listen(); },
        [controller, main] { runtime::Task<void>::spawn(main, panelStop(controller)); },
        [controller, main](std::function<void(std::exception_ptr)> done) {
            runtime::Task<void>::spawn(main, panelSignOut(controller, std::move(done)));
        },
        [controller] { controller->recheckAudioPermission(); },
    };
}

}  // namespace quillon::app
