#pragma once

#include <functional>
#include <string>

#include "host/shell/HostPermissionSystem.h"
#include "runtime/BlockingPool.h"

namespace quillon::platform {

// The permissions of an X11 session. X11 has no per-application grants: the screen may be
// captured when the display is reachable and offers what the capture uses (Composite, MIT-SHM
// and DAMAGE) and a real listing of the managed windows succeeds; input may be posted when
// the display offers XTEST. Without a reachable display (a Wayland-only session) neither is
// available, and the refusal says that an X11 session is needed. A Wayland session with
// XWayland offers a display with every extension, yet only the windows of X11 clients live
// there, so the screen is refused in a Wayland session with the same reason.
//
// Every check opens a short connection of its own, so a display that appears or goes away
// between checks is seen by the next one.
class X11PermissionSystem final : public quillon::HostPermissionSystem {
public:
    struct Options {
        // Empty: DISPLAY.
        std::string display;
        // Where the real listing runs, off the main thread; must outlive the system.
        runtime::BlockingPool* pool = nullptr;
        // Opens the desktop's settings for a pane; false when the desktop has none.
        std::function<bool(quillon::HostPermissionTarget)> openSettings;
        // The session's environment (null for an unset variable), read at every check; empty:
        // a session that names no Wayland display.
        std::function<const char*(const char*)> environment = nullptr;
    };

    // What the display offers, as one probe found it.
    struct Probe {
        bool reachable = false;
        bool composite = false;
        bool shm = false;
        bool damage = false;
        bool xtest = false;

        bool canCapture() const noexcept { return reachable && composite && shm && damage; }
    };

    // The user texts of the two refusals ("Localizable" keys).
    static constexpr const char* needsX11Text =
        "画面の共有にはX11セッションが必要です。X11のデスクトップでログインし直してください。";
    static constexpr const char* missingExtensionsText =
        "X11サーバーに画面の取得に必要な拡張（Composite、MIT-SHM、DAMAGE）がありません。";

    explicit X11PermissionSystem(Options options);

    Probe probe() const;

    // Whether the session is a Wayland one: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is
    // set and not empty.
    bool waylandSession() const;

    bool screenPreflight() override;
    std::string screenRefusalReason() override;
    runtime::Awaitable<void> screenEffective() override;
    bool accessibilityTrusted() override;
    runtime::Awaitable<bool> requestScreen() override;
    void promptAccessibility() override;
    bool open(quillon::HostPermissionTarget target) override;

private:
    Options options_;
};

}  // namespace quillon::platform
