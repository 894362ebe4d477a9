#include "app/HostApplication.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/AppServices.h"
#include "app/RunningHost.h"
#include "app/ui/HostAppDelegate.h"
#include "app/ui/HostPanelController.h"
#include "host/core/HostFailure.h"
#include "host/core/UserDefaults.h"
#include "host/input/HostInput.h"
#include "host/login/HostLoginConstants.h"
#include "host/login/HostLoginStack.h"
#include "host/media/WindowCapture.h"
#include "host/media/WindowCatalog.h"
#include "host/session/MacHostController.h"
#include "host/shell/ConnectionPrefill.h"
#include "host/shell/HostLoginItem.h"
#include "host/shell/HostPermissions.h"
#include "host/shell/HostPresentationAnchor.h"
#include "host/shell/LoginItemService.h"
#include "host/shell/SetupGuideResource.h"
#include "platform/net/LocalNetworkPrompt.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/process/LinuxHelperLauncher.h"
#include "platform/pulse/PulseMainLoop.h"
#include "platform/pulse/PulseProcessAudioNative.h"
#include "platform/x11/X11InputSystem.h"
#include "platform/x11/X11PermissionSystem.h"
#include "platform/x11/X11WindowListing.h"
#include "platform/x11/X11WindowStreamSource.h"
#include "platform/x11/XcbConnection.h"
#include "platform/x264/X264Compression.h"
#include "platform/xdg/DesktopSettings.h"
#include "platform/xdg/SchemeCallbackServer.h"
#include "app/TerminationSignals.h"
#include "platform/xdg/XdgAutostartItem.h"
#include "platform/xdg/XdgOpenBrowser.h"
#include "platform/xdg/XdgUserDefaults.h"
#include "runtime/IoThread.h"
#include "runtime/Log.h"
#include "runtime/Observable.h"
#include "runtime/ResourcePaths.h"
#include "runtime/Sleep.h"
#include "vellicor/signin/WebAuthCallbacks.h"

namespace quillon::app {

namespace {

const char* environment(const char* name) { return std::getenv(name); }

runtime::Awaitable<bool> controllerGone() { co_return true; }

runtime::Awaitable<void> sleepFor(std::chrono::nanoseconds duration) { co_await runtime::sleep(duration); }

HostPresentationAnchor::Window windowOf(const QWidget* widget) {
    return widget ? static_cast<HostPresentationAnchor::Window>(widget->winId()) : HostPresentationAnchor::none;
}

HostAppDelegate::LoginItem::Status delegateStatus(LoginItemService::Status status) {
    switch (status) {
        case LoginItemService::Status::enabled: return HostAppDelegate::LoginItem::Status::enabled;
        case LoginItemService::Status::requiresApproval: return HostAppDelegate::LoginItem::Status::requiresApproval;
        case LoginItemService::Status::notRegistered:
        case LoginItemService::Status::notFound: break;
    }
    return HostAppDelegate::LoginItem::Status::disabled;
}

}  // namespace

// Declared in the order they are built; destroyed in reverse, so the delegate and its panel go
// first.
struct HostApplication::Parts {
    QApplication& application;
    AppServices& services;

    // The Qt event loop of this thread.
    runtime::Executor main;

    // The desktop's side of sign-in: the browser, and the callback addresses a second
    // invocation hands over through the scheme handler's socket.
    std::shared_ptr<vellicor::WebAuthCallbacks> callbacks = vellicor::WebAuthCallbacks::make();
    std::shared_ptr<platform::SchemeCallbackServer> schemeServer;
    // What a later start's request runs on the main thread: the delegate's openWindow once the
    // delegate exists. Gone before the delegate, so a request still queued then does nothing.
    std::shared_ptr<std::function<void()>> showPanel = std::make_shared<std::function<void()>>();

    // Windows made for sign-in to be presented over when the panel is closed.
    std::vector<std::unique_ptr<QWidget>> anchorWindows;
    std::shared_ptr<HostPresentationAnchor> anchor;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<LibraryHostLogin> login;

    // The session controller's platform: helper processes, loopback media sockets, the sound
    // server, and a thread of its own for audio encoding.
    platform::LinuxHelperLauncher launcher;
    platform::UdpDatagramNetwork network;
    runtime::IoThread audioEncode;
    std::shared_ptr<platform::PulseMainLoop> pulseLoop;
    std::shared_ptr<platform::PulseProcessAudioNative> audioNative;

    // One X11 connection for the window listing and remote input.
    std::shared_ptr<platform::XcbConnection> display;
    std::shared_ptr<platform::X11WindowListing> listing;

    // The window captures: X11 window streams on the same connection, encoded by libx264. No
    // streams when the display lacks what they need; the permission check says so too.
    platform::X264Compression codec;
    std::unique_ptr<platform::X11WindowStreamSource> streams;
    std::string streamsUnavailable;

    std::shared_ptr<MacHostController> controller;
    // The panel's status line, also in the log: a host without a tray or a visible panel (a
    // headless session, a test) still says what it is doing and what went wrong.
    runtime::Observable<std::string>::Subscription statusLog;
    std::shared_ptr<HostPermissions> permissions;
    std::unique_ptr<HostLoginItem> loginItem;
    std::unique_ptr<HostAppDelegate> delegate;

    Parts(QApplication& app, AppServices& svc, runtime::Executor mainExecutor)
        : application(app), services(svc), main(std::move(mainExecutor)) {}

    // The capture of one listed window, not started; the session controller's capture factory.
    std::shared_ptr<HostVideoCapture> makeVideoCapture(std::uint32_t window, const DisplayRect& frame,
                                                       const VideoProfile& profile, std::int64_t port,
                                                       std::uint32_t ssrc) {
        if (!streams) throw HostFailure("CAPTURE_FAILED", streamsUnavailable);
        return std::make_shared<WindowCapture>(window, frame, profile, port, ssrc,
                                               WindowCapture::Services{&codec, streams.get(), &network});
    }
};

std::chrono::nanoseconds HostApplication::longestQuit() {
    // The controller runs under the services' own bounds (the constructor sets none of them).
    return MacHostController::Services{}.longestStop() + kQuitBound;
}

HostApplication::HostApplication(QApplication& application, AppServices& services, runtime::Executor mainExecutor,
                                 const platform::InstanceLock* lock)
    : parts_(std::make_unique<Parts>(application, services, std::move(mainExecutor))) {
    Parts& p = *parts_;
    const auto executable = runtime::ResourcePaths::executableDirectory() / "quillon-host";

    const auto path = platform::SchemeCallbackServer::defaultSocketPath();
    if (path && lock) {
        try {
            std::weak_ptr<vellicor::WebAuthCallbacks> weak = p.callbacks;
            std::weak_ptr<std::function<void()>> showPanel = p.showPanel;
            p.schemeServer = platform::SchemeCallbackServer::listen(
                p.services.io(), *path,
                [weak, showPanel, main = p.main](std::string message) {
                    if (message == RunningHost::showPanelRequest) {
                        asio::post(main, [showPanel] {
                            runtime::log::get("shell")->info("another start asked for the panel");
                            auto show = showPanel.lock();
                            if (show && *show) (*show)();
                        });
                        return true;
                    }
                    auto callbacks = weak.lock();
                    return callbacks && callbacks->deliver(message);
                },
                {}, lock->share());
            // From the moment a termination signal arrives this host is on its way out: a start
            // told that its request was taken would end, and then no host would be left.
            p.schemeServer->setEndingSignal([] { return TerminationSignals::pending(); });
        } catch (const std::exception& error) {
            // Sign-in still works through the loopback returns; only a provider that comes back
            // through our scheme cannot reach this instance. The caller's lock stays held, so no
            // second host starts beside this one.
            runtime::log::get("shell")->warn("sign-in return socket unavailable: {}", error.what());
        }
    } else if (!path) {
        runtime::log::get("shell")->warn("sign-in return socket unavailable: XDG_RUNTIME_DIR is not set");
    } else {
        runtime::log::get("shell")->warn("sign-in return socket unavailable: no instance lock");
    }

    // The window sign-in is presented over: the panel's while it is open (registered below, once
    // the delegate exists), else what Qt knows of the application's windows.
    HostPresentationAnchor::Application windows;
    windows.keyWindow = [] { return windowOf(QApplication::activeWindow()); };
    windows.firstWindow = [] {
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) return windowOf(widget);
        }
        return HostPresentationAnchor::none;
    };
    windows.makeWindow = [parts = &p] {
        parts->anchorWindows.push_back(std::make_unique<QWidget>());
        return windowOf(parts->anchorWindows.back().get());
    };
    p.anchor = std::make_shared<HostPresentationAnchor>(std::move(windows));
    p.defaults = platform::XdgUserDefaults::create(environment);

    // The login stack first: a configuration it refuses stops the host before anything else runs.
    HostLoginStack::Platform loginPlatform{
        HostLoginConstants::base(environment),
        p.services.keychain(),
        vellicor::LocalPlatform{p.main,
                                p.services.io(),
                                p.services.blockingPool().executor(),
                                p.services.http(),
                                p.services.interfaces(),
                                std::make_shared<platform::XdgOpenBrowser>(),
                                p.callbacks,
                                {},
                                HostLoginConstants::providerEndpoints(environment)},
        [anchor = std::weak_ptr<HostPresentationAnchor>(p.anchor)] {
            auto current = anchor.lock();
            return current ? current->current() : HostPresentationAnchor::none;
        },
        p.defaults,
    };
    p.login = HostLoginStack::build(std::move(loginPlatform));

    p.pulseLoop = std::make_shared<platform::PulseMainLoop>();
    p.audioNative =
        std::make_shared<platform::PulseProcessAudioNative>(p.pulseLoop, platform::PulseProcessAudioNative::Options{});

    try {
        p.display = platform::XcbConnection::open();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Quillon host needs an X11 display: ") + error.what());
    }
    p.listing = std::make_shared<platform::X11WindowListing>(p.display);
    try {
        p.streams = std::make_unique<platform::X11WindowStreamSource>(p.display);
    } catch (const std::exception& error) {
        p.streamsUnavailable = error.what();
        runtime::log::get("shell")->warn("window capture unavailable: {}", error.what());
    }
    auto inputSystem = platform::X11InputSystem::create(p.display);

    MacHostController::Services controllerServices;
    controllerServices.mainExecutor = p.main;
    controllerServices.launcher = &p.launcher;
    controllerServices.bundledStunURLs = [] { return ConnectionPrefill::bundledStunURLs(); };
    controllerServices.audioNative = p.audioNative;
    controllerServices.network = &p.network;
    controllerServices.audioEncodeExecutor = p.audioEncode.executor();
    controllerServices.blocking = &p.services.blockingPool();
    controllerServices.sleep = sleepFor;
    controllerServices.makeVideoCapture =
        [parts = &p](std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile, std::int64_t port,
                     std::uint32_t ssrc) { return parts->makeVideoCapture(window, frame, profile, port, ssrc); };

    MacHostController::Components components;
    components.login = p.login;
    components.catalog =
        std::make_unique<WindowCatalog>(platform::X11WindowListing::operation(p.listing, &p.services.blockingPool()),
                                        inputSystem.accessibilityWindows(), static_cast<std::int32_t>(::getpid()));
    components.input = std::make_unique<HostInput>(std::move(inputSystem));
    p.controller = MacHostController::create(std::move(controllerServices), std::move(components));
    p.statusLog = p.controller->status().observe(
        [log = runtime::log::get("shell")](const std::string& text) { log->info("status: {}", text); });

    platform::X11PermissionSystem::Options permissionOptions;
    permissionOptions.pool = &p.services.blockingPool();
    permissionOptions.environment = environment;
    permissionOptions.openSettings = [](HostPermissionTarget target) {
        const platform::DesktopSettings settings;
        return settings.open(target == HostPermissionTarget::screen ? platform::DesktopSettings::Pane::privacy
                                                                    : platform::DesktopSettings::Pane::accessibility);
    };
    p.permissions =
        HostPermissions::create(std::make_shared<platform::X11PermissionSystem>(std::move(permissionOptions)), p.main);

    p.loginItem =
        std::make_unique<HostLoginItem>(platform::XdgAutostartItem::create(environment, executable), p.defaults);
    HostAppDelegate::LoginItem loginItem;
    loginItem.status = [item = p.loginItem.get()] { return delegateStatus(item->service().status()); };
    loginItem.setEnabled = [item = p.loginItem.get()](bool enabled) {
        if (enabled) {
            item->service().registerItem();
        } else {
            item->service().unregisterItem();
        }
    };
    loginItem.applyDefault = [item = p.loginItem.get()] { item->applyDefault(); };

    std::weak_ptr<MacHostController> weakController = p.controller;
    HostAppDelegate::Controller controller{
        HostPanelController::of(p.controller, p.main),
        [weakController] {
            auto c = weakController.lock();
            return c && (c->hasTransport() || c->isRestoring());
        },
        [weakController]() -> runtime::Awaitable<bool> {
            auto c = weakController.lock();
            if (!c) return controllerGone();
            return c->stop();
        },
        [weakController] {
            if (auto c = weakController.lock()) c->restore();
        },
    };

    HostAppDelegate::Options options;
    options.servicesId = std::string(HostLoginConstants::servicesId);
    options.applicationPath = executable.string();
    options.panelHooks.loadSetupGuide = [](bool googleSignIn) {
        return SetupGuideResource::presentForUser(googleSignIn).text;
    };
    options.panelHooks.localNetworkPrompt = [] { platform::LocalNetworkPrompt::trigger(); };
    options.panelHooks.googleSignIn = !HostLoginConstants::googleClients().host.empty();
    // The stop has already decided: leave the loop. quit() would first ask every window to close,
    // and a panel whose close is itself a quit request refuses, which would cancel the quit.
    options.terminate = [] { QCoreApplication::exit(0); };
    options.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // A later start must not hand over to a host whose quit has begun: the socket stays, so
    // that the start waits for this host to end and then takes its place. Closing the socket
    // instead would let that start serve beside a host still stopping, and a refused quit
    // would then find its socket taken.
    std::weak_ptr<platform::SchemeCallbackServer> server = p.schemeServer;
    options.quittingChanged = [server](bool quitting) {
        if (auto s = server.lock()) s->setEnding(quitting);
    };

    p.delegate = std::make_unique<HostAppDelegate>(std::move(controller), p.permissions, p.controller->join(),
                                                   std::move(loginItem), std::move(options), p.main);
    p.anchor->setWindow([delegate = QPointer<HostAppDelegate>(p.delegate.get())] {
        return windowOf(delegate ? delegate->window() : nullptr);
    });
    *p.showPanel = [delegate = p.delegate.get()] { delegate->openWindow(); };
}

std::optional<std::string> HostApplication::x11DisplayProblem() {
    // Qt's own choice: QT_QPA_PLATFORM when set, else its X11 platform.
    const char* qpa = environment("QT_QPA_PLATFORM");
    if (qpa != nullptr && *qpa != '\0' && !std::string_view(qpa).starts_with("xcb")) return std::nullopt;
    const char* display = environment("DISPLAY");
    if (display == nullptr || *display == '\0') return "DISPLAY is not set";
    try {
        platform::XcbConnection::open(display);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

HostApplication::~HostApplication() {
    Parts& p = *parts_;
    p.showPanel.reset();
    // The panel and the tray first, while everything they read still exists; then the
    // controller, before the platform layers it runs on.
    p.delegate.reset();
    p.loginItem.reset();
    p.permissions.reset();
    p.controller.reset();
    if (p.schemeServer) p.schemeServer->close();
}

int HostApplication::run() {
    // Only the delegate ends the run, after the controller's stop; closing the panel does not.
    parts_->application.setQuitOnLastWindowClosed(false);
    parts_->delegate->start();
    return parts_->application.exec();
}

void HostApplication::quit() {
    if (parts_->delegate) parts_->delegate->quit();
}

}  // namespace quillon::app
