/*
 * Answers the screen-capture and input-trust checks of an X11 session by opening a short xcb
 * connection for each probe and looking for the Composite, MIT-SHM, DAMAGE and XTEST extensions.
 * The screen checks first rule out a Wayland session through the injected environment reader and
 * then rely on the probe; the refusal reason maps each failure to one of two localized texts.
 * screenEffective runs a real window listing, on the blocking pool when one is given and inline
 * otherwise. Input trust is the XTEST probe alone, and requestScreen only repeats the preflight.
 */
#include "platform/x11/X11PermissionSystem.h"

#include <string_view>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "host/core/HostL10n.h"
#include "platform/x11/X11WindowListing.h"
#include "platform/x11/XcbConnection.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Log.h"

namespace quillon::platform {

namespace {

bool present(xcb_connection_t* connection, xcb_extension_t* extension) {
    const auto* reply = xcb_get_extension_data(connection, extension);
    return reply != nullptr && reply->present != 0;
}

std::string localized(const char* key) {
    return runtime::Bundle::main().localizedString(key, quillon::HostL10n::kTable);
}

}  // namespace

X11PermissionSystem::X11PermissionSystem(Options options) : options_(std::move(options)) {}

X11PermissionSystem::Probe X11PermissionSystem::probe() const {
    Probe found;
    // An empty display string passes null, so xcb falls back to DISPLAY; xcb_connect returns a
    // connection object even when connecting fails, which is why it is disconnected on both paths.
    xcb_connection_t* connection = xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        found.reachable = true;
        // Ask for all four at once; xcb_get_extension_data then waits for the answers.
        xcb_prefetch_extension_data(connection, &xcb_composite_id);
        xcb_prefetch_extension_data(connection, &xcb_shm_id);
        xcb_prefetch_extension_data(connection, &xcb_damage_id);
        xcb_prefetch_extension_data(connection, &xcb_test_id);
        found.composite = present(connection, &xcb_composite_id);
        found.shm = present(connection, &xcb_shm_id);
        found.damage = present(connection, &xcb_damage_id);
        found.xtest = present(connection, &xcb_test_id);
    }
    xcb_disconnect(connection);
    return found;
}

bool X11PermissionSystem::waylandSession() const {
    if (!options_.environment) return false;
    const char* type = options_.environment("XDG_SESSION_TYPE");
    const char* display = options_.environment("WAYLAND_DISPLAY");
    // Either signal is enough: with XDG_SESSION_TYPE unset but WAYLAND_DISPLAY set to a non-empty
    // value the session counts as Wayland, while an empty WAYLAND_DISPLAY alone does not.
    return (type != nullptr && std::string_view(type) == "wayland") || (display != nullptr && *display != '\0');
}

// Each call runs a fresh probe, so a later call can answer differently.
bool X11PermissionSystem::screenPreflight() { return !waylandSession() && probe().canCapture(); }

std::string X11PermissionSystem::screenRefusalReason() {
    const char* reason = nullptr;
    // A Wayland session and an unreachable display share one text, and a reachable display that
    // lacks an extension gets the other; a display that can be captured returns an empty string
    // and logs nothing.
    if (waylandSession()) {
        reason = needsX11Text;
    } else if (const Probe found = probe(); !found.reachable) {
        reason = needsX11Text;
    } else if (!found.canCapture()) {
        reason = missingExtensionsText;
    } else {
        return {};
    }
    auto text = localized(reason);
    runtime::log::get("permissions")->info("screen capture refused: {}", text);
    return text;
}

runtime::Awaitable<void> X11PermissionSystem::screenEffective() {
    auto display = options_.display;
    // The lambda captures a copy of the display name rather than this, so it carries everything it
    // needs when it runs on the pool.
    auto listWindows = [display] {
        auto connection = XcbConnection::open(display);
        X11WindowListing listing(connection);
        (void)listing.list();
    };
    if (options_.pool == nullptr) {
        listWindows();
        co_return;
    }
    // runBlocking keeps the listing's blocking X calls off the awaiting thread.
    co_await runtime::runBlocking(listWindows, options_.pool);
}

bool X11PermissionSystem::accessibilityTrusted() {
    const Probe found = probe();
    // Only reachability and XTEST count here; Composite, MIT-SHM and DAMAGE play no part in input
    // trust.
    return found.reachable && found.xtest;
}

runtime::Awaitable<bool> X11PermissionSystem::requestScreen() {
    // X11 asks nobody: the answer is whether the display can be captured now, so a grant that
    // this process could not use never appears.
    co_return screenPreflight();
}

void X11PermissionSystem::promptAccessibility() {
    runtime::log::get("permissions")->info("input trust: X11 has no prompt; XTEST decides");
}

bool X11PermissionSystem::open(quillon::HostPermissionTarget target) {
    // True only when an opener was given and it reports success; in every other case the lack of a
    // settings application is logged.
    if (options_.openSettings && options_.openSettings(target)) return true;
    runtime::log::get("permissions")
        ->info("settings: this desktop has no settings application to open for {}",
               target == quillon::HostPermissionTarget::screen ? "screen capture" : "input");
    return false;
}

}  // namespace quillon::platform
