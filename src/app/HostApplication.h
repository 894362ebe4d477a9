#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
    // Another host of this user took the return socket while this one was starting, and has
    // been asked to bring its panel forward instead.
    struct AlreadyRunning : std::runtime_error {
        AlreadyRunning() : std::runtime_error("the host is already running; its panel is brought forward") {}
    };

    // Why Qt would find no X11 display, before the QApplication is made; none when it would, or
    // when Qt is told to use another platform (the host itself still needs X11 then, and says so
    // when it is built).
    static std::optional<std::string> x11DisplayProblem();

    // Throws HostLoginStack::Failure when the login stack's configuration cannot be used,
    // std::runtime_error when no X11 display can be reached, and AlreadyRunning.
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
