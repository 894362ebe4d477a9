/*
 * Builds the catalog's window-query callbacks for X11 out of one shared connection. Each callback
 * captures either the connection or a single X11ClientWindows reader built on it, so both stay
 * alive after make returns. Trust is the presence of XTEST. The window list, title and frame all
 * go through that one reader, with an element's handle standing for a client window id.
 */
#include "platform/x11/X11AccessibilityWindows.h"

#include <xcb/xtest.h>

namespace quillon::platform {

quillon::AccessibilityWindows X11AccessibilityWindows::make(std::shared_ptr<XcbConnection> connection) {
    auto windows = std::make_shared<X11ClientWindows>(connection);
    quillon::AccessibilityWindows calls;
    calls.trusted = [connection] { return connection->extension(xcb_test_id) != nullptr; };
    calls.windows = [windows](std::int32_t pid) {
        const auto clients = windows->clientList();
        if (!clients) return quillon::AccessibilityWindows::WindowList{kCannotComplete, std::nullopt};
        const auto pids = windows->pids(*clients);
        std::vector<quillon::AccessibilityElement> own;
        // pids returns its answers in the order of clients, so index i pairs each window with its
        // process; a window without a pid never equals the requested one.
        for (std::size_t i = 0; i < clients->size(); ++i) {
            if (pids[i] == pid) own.push_back(quillon::AccessibilityElement{(*clients)[i]});
        }
        return quillon::AccessibilityWindows::WindowList{0, std::move(own)};
    };
    // An element names a window by its id; anything wider is no window of this server.
    calls.title = [windows](quillon::AccessibilityElement element) -> std::optional<std::string> {
        if (element.handle > UINT32_MAX) return std::nullopt;
        return windows->title(static_cast<xcb_window_t>(element.handle));
    };
    calls.frame = [windows](quillon::AccessibilityElement element) -> std::optional<quillon::DisplayRect> {
        if (element.handle > UINT32_MAX) return std::nullopt;
        return windows->frame(static_cast<xcb_window_t>(element.handle));
    };
    return calls;
}

}  // namespace quillon::platform
