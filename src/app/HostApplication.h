#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/xdg/InstanceLock.h"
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
    // How long quitting waits for the blocking pool's jobs once the host has stopped: a keychain
    // or registry call under way ends well within it.
    static constexpr std::chrono::seconds kQuitBound{5};

    // The longest a quit of this host can take: the controller's stop under the bounds the host
    // gives it, then the wait for the blocking pool's jobs. A later start waits for a host that
    // holds the lock without answering that long, and no longer.
    static std::chrono::nanoseconds longestQuit();

    // Why Qt would find no X11 display, before the QApplication is made; none when it would, or
    // when Qt is told to use another platform (the host itself still needs X11 then, and says so
    // when it is built).
    static std::optional<std::string> x11DisplayProblem();

    // `lock`: the instance lock this start holds (RunningHost::claim), which its caller keeps
    // for the host's whole life; the sign-in return socket is served beside it. None where no
    // lock can be had, and then the host runs without that socket. Throws
    // HostLoginStack::Failure when the login stack's configuration cannot be used, and
    // std::runtime_error when no X11 display can be reached.
    HostApplication(QApplication& application, AppServices& services, runtime::Executor mainExecutor,
                    const platform::InstanceLock* lock);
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
