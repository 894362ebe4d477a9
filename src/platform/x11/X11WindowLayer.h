#pragma once

#include <cstdint>
#include <span>

#include <xcb/xcb.h>

namespace quillon::platform {

class XcbConnection;

// Window layers, as the host's window logic reads them: 0 for ordinary application windows
// (normal windows and dialogs), other values for everything that stays above or below them.
// The numbers follow the levels of the desktop the host was designed on.
struct X11WindowLayer {
    static constexpr std::int64_t kDesktop = -2147483623;
    static constexpr std::int64_t kBelow = -1;
    static constexpr std::int64_t kNormal = 0;
    static constexpr std::int64_t kFloating = 3;  // utilities, toolbars, "always on top"
    static constexpr std::int64_t kDock = 20;
    static constexpr std::int64_t kPopUp = 101;  // menus, tooltips, notifications, splash

    // The layer of a client window with these _NET_WM_WINDOW_TYPE and _NET_WM_STATE atoms. The
    // first window type this layer knows decides (EWMH lists them by preference); no known type
    // is a normal window.
    static std::int64_t of(XcbConnection& connection, std::span<const xcb_atom_t> windowTypes,
                           std::span<const xcb_atom_t> states);
};

}  // namespace quillon::platform
