#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <QApplication>

#include "app/AppServices.h"
#include "app/HostApplication.h"
#include "app/MainExecutor.h"
#include "app/RunningHost.h"
#include "app/TerminationSignals.h"
#include "host/login/HostLoginStack.h"
#include "platform/xdg/SchemeCallbackClient.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "runtime/Log.h"
#include "vellicor/signin/WebAuthCallbacks.h"

namespace {

// The desktop starts a second instance with a sign-in callback address (our scheme handler's
// %u); it hands the address to the running instance and ends.
int deliverCallback(const std::string& url) {
    using Delivery = quillon::platform::SchemeCallbackClient::Delivery;
    const auto socket = quillon::platform::SchemeCallbackServer::defaultSocketPath();
    if (!socket) {
        std::fprintf(stderr, "quillon-host: XDG_RUNTIME_DIR is not set; cannot hand the sign-in return over\n");
        return 1;
    }
    switch (quillon::platform::SchemeCallbackClient::deliver(*socket, url)) {
        case Delivery::Taken: return 0;
        case Delivery::NotWaiting:
            std::fprintf(stderr, "quillon-host: no sign-in is waiting for this return\n");
            return 1;
        case Delivery::NoInstance:
            std::fprintf(stderr, "quillon-host: the host is not running; start it and sign in again\n");
            return 1;
        case Delivery::Failed: break;
    }
    std::fprintf(stderr, "quillon-host: the sign-in return could not be handed to the running host\n");
    return 1;
}

// One host per user: only the holder of the instance lock runs as the host. This start takes
// the lock, or asks its holder to bring its panel forward and ends; a holder on its way out, or
// not serving yet, is waited for, for as long as a quit of the host can take. A lock to keep for
// the host's life, or none where no lock can be had here; an exit status to end with instead.
struct Start {
    std::optional<quillon::platform::InstanceLock> lock;
    std::optional<int> exitStatus;
};

Start claimTheHost() {
    using Outcome = quillon::app::RunningHost::Outcome;
    Start start;
    const auto socket = quillon::platform::SchemeCallbackServer::defaultSocketPath();
    if (!socket) return start;
    const auto lockPath = quillon::platform::InstanceLock::pathFor(*socket);
    auto claim = quillon::app::RunningHost::claim(*socket, quillon::app::HostApplication::longestQuit(), [&] {
        std::fprintf(stderr, "quillon-host: another host holds the lock %s; waiting until it answers or ends\n",
                     lockPath.c_str());
    });
    switch (claim.outcome) {
        case Outcome::host: start.lock = std::move(claim.lock); break;
        case Outcome::alone:
            std::fprintf(stderr, "quillon-host: running without the sign-in return socket: %s\n",
                         claim.problem.c_str());
            break;
        case Outcome::shown:
            std::fprintf(stderr, "quillon-host: the host is already running; its panel is brought forward\n");
            start.exitStatus = 0;
            break;
        case Outcome::refused:
            std::fprintf(stderr, "quillon-host: another instance serves %s but did not show its panel\n",
                         socket->c_str());
            start.exitStatus = 1;
            break;
        case Outcome::unanswered:
            std::fprintf(stderr, "quillon-host: another host holds the lock %s and does not answer\n",
                         lockPath.c_str());
            start.exitStatus = 1;
            break;
    }
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    // Writes to a vanished pipe reader must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && vellicor::WebAuthCallbacks::schemeOf(argv[1])) return deliverCallback(argv[1]);
    auto start = claimTheHost();
    if (start.exitStatus) return *start.exitStatus;
    // Qt's X11 platform ends the process with an abort when it finds no display; say why first.
    if (auto problem = quillon::app::HostApplication::x11DisplayProblem()) {
        std::fprintf(stderr, "quillon-host: Quillon host needs an X11 display: %s\n", problem->c_str());
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillon-host"));
    QApplication::setDesktopFileName(QStringLiteral("dev.brenvik.quillon.host"));
    runtime::log::get("shell")->info("quillon-host starting");

    // Owned here for the whole run and handed to everything built below; gone before exit, so
    // no thread outlives main. The main executor outlives the threads that post to it.
    quillon::app::MainExecutor mainExecutor;
    quillon::app::AppServices services;
    int status = 1;
    try {
        quillon::app::HostApplication host(application, services, mainExecutor.executor(),
                                           start.lock ? &*start.lock : nullptr);
        quillon::app::TerminationSignals signals([&host] { host.quit(); });
        status = host.run();
    } catch (const quillon::HostLoginStack::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillon-host: %s\n", error.what());
    }
    // What the threads handed back to the main thread is settled while the executors it was
    // made on still exist. Work that outlasts the bound waits on something outside (a browser
    // sign-in's return): the host has already stopped everything it runs, so it ends without it.
    if (!services.finish(quillon::app::HostApplication::kQuitBound)) {
        auto log = runtime::log::get("shell");
        log->warn("quitting without waiting for work still under way");
        log->flush();
        std::_Exit(status);
    }
    mainExecutor.drain();
    return status;
}
