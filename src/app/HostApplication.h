#pragma once

#include <memory>

#include "runtime/Awaitable.h"

class QApplication;

namespace quillon::app {

class AppServices;

// The composition root of the running host: builds the Qt main executor, every Linux layer
// behind the seams, the login stack, the session controller, the permission state and the
// application delegate with its tray and panel, and hands each what it needs. Nothing else
// in the process creates platform objects.
//
// Made on the main thread after the QApplication, destroyed there before it; `services` and the
// main executor (the Qt event loop of this thread) must outlive it.
class HostApplication {
public:
    // Throws HostLoginStack::Failure when the login stack's configuration cannot be used, and
    // std::runtime_error when no X11 display can be reached.
    HostApplication(QApplication& application, AppServices& services, runtime::Executor mainExecutor);
    ~HostApplication();
    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    // Launches the delegate (tray, panel, first permission check) and runs the event loop
    // until the delegate terminates it after the controller's stop. The process's status.
    int run();

    // Asks to quit through the delegate, as the menu's quit does (used for SIGTERM).
    void quit();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillon::app
