/*
 * Maps a window's EWMH window-type and state atoms to a layer number. The first listed type found
 * in the table sets the layer; only when that layer is normal do the ABOVE and BELOW states get a
 * say.
 */
#include "platform/x11/X11WindowLayer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

std::int64_t X11WindowLayer::of(XcbConnection& connection, std::span<const xcb_atom_t> windowTypes,
                                std::span<const xcb_atom_t> states) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 14> kTypes = {{
        {"_NET_WM_WINDOW_TYPE_NORMAL", kNormal},
        {"_NET_WM_WINDOW_TYPE_DIALOG", kNormal},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", kDesktop},
        {"_NET_WM_WINDOW_TYPE_DOCK", kDock},
        {"_NET_WM_WINDOW_TYPE_TOOLBAR", kFloating},
        {"_NET_WM_WINDOW_TYPE_MENU", kFloating},
        {"_NET_WM_WINDOW_TYPE_UTILITY", kFloating},
        {"_NET_WM_WINDOW_TYPE_SPLASH", kPopUp},
        {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", kPopUp},
        {"_NET_WM_WINDOW_TYPE_POPUP_MENU", kPopUp},
        {"_NET_WM_WINDOW_TYPE_TOOLTIP", kPopUp},
        {"_NET_WM_WINDOW_TYPE_NOTIFICATION", kPopUp},
        {"_NET_WM_WINDOW_TYPE_COMBO", kPopUp},
        {"_NET_WM_WINDOW_TYPE_DND", kPopUp},
    }};
    std::int64_t layer = kNormal;
    bool typed = false;
    // Types are tried in the window's order. `typed` stops the outer loop at the first known one,
    // so for types [unknown, MENU, DOCK] MENU wins and the result is kFloating.
    for (const xcb_atom_t type : windowTypes) {
        for (const auto& [name, value] : kTypes) {
            if (connection.atom(name) == type) {
                layer = value;
                typed = true;
                break;
            }
        }
        if (typed) break;
    }
    // NORMAL and DIALOG map to kNormal, so they fall through to the states. For example, a DIALOG
    // with ABOVE returns kFloating (3). ABOVE is tested first, so it wins when both states are
    // set.
    if (layer != kNormal) return layer;
    const auto has = [&](std::string_view name) {
        return std::find(states.begin(), states.end(), connection.atom(name)) != states.end();
    };
    if (has("_NET_WM_STATE_ABOVE")) return kFloating;
    if (has("_NET_WM_STATE_BELOW")) return kBelow;
    return kNormal;
}

}  // namespace quillon::platform
