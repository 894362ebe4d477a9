#include "platform/x11/X11WindowActivation.h"

#include <limits>
#include <optional>
#include <utility>

#include "platform/x11/XcbReply.h"

namespace quillon::platform {

namespace {

// EWMH source indication of a pager or taskbar: the request stands for the user's choice.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kStackAbove = 0;

}  // namespace

X11WindowActivation::X11WindowActivation(std::shared_ptr<X11ClientWindows> windows) : windows_(std::move(windows)) {}

void X11WindowActivation::message(xcb_window_t window, const char* type, std::array<std::uint32_t, 5> data) {
    XcbConnection& connection = windows_->connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection.atom(type);
    for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    xcb_send_event(connection.get(), 0, connection.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

void X11WindowActivation::activate(xcb_window_t window) {
    message(window, "_NET_ACTIVE_WINDOW", {kSourcePager, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0});
}

bool X11WindowActivation::activateApplication(std::int32_t pid) {
    const auto clients = windows_->clientList();
    if (!clients) return false;
    const auto pids = windows_->pids(*clients);
    // The application's frontmost window that is not minimised, else its frontmost window:
    // activating that one brings the application forward as the user last left it.
    std::optional<xcb_window_t> chosen;
    for (std::size_t i = 0; i < clients->size(); ++i) {
        if (pids[i] != pid) continue;
        if (!windows_->minimized((*clients)[i])) {
            chosen = (*clients)[i];
            break;
        }
        if (!chosen) chosen = (*clients)[i];
    }
    if (!chosen) return false;
    activate(*chosen);
    windows_->connection().flush();
    return true;
}

AccessibilityStatus X11WindowActivation::exists(AccessibilityElement element) {
    if (element.handle == XCB_WINDOW_NONE || element.handle > std::numeric_limits<xcb_window_t>::max()) {
        return AccessibilityStatus::failure;
    }
    xcb_connection_t* c = windows_->connection().get();
    const auto attributes = waitReply(c, xcb_get_window_attributes_reply,
                                      xcb_get_window_attributes(c, static_cast<xcb_window_t>(element.handle)));
    if (attributes) return AccessibilityStatus::success;
    return attributes.errorCode() ? AccessibilityStatus::failure : AccessibilityStatus::cannotComplete;
}

AccessibilityStatus X11WindowActivation::restore(AccessibilityElement window) {
    const auto status = exists(window);
    if (status != AccessibilityStatus::success) return status;
    const auto id = static_cast<xcb_window_t>(window.handle);
    // The window manager redirects the map request of a client it iconified and restores it.
    xcb_map_window(windows_->connection().get(), id);
    activate(id);
    windows_->connection().flush();
    return AccessibilityStatus::success;
}

AccessibilityStatus X11WindowActivation::raise(AccessibilityElement window) {
    const auto status = exists(window);
    if (status != AccessibilityStatus::success) return status;
    const auto id = static_cast<xcb_window_t>(window.handle);
    // Activation also moves the keyboard focus into the window, which key input checks for.
    activate(id);
    message(id, "_NET_RESTACK_WINDOW", {kSourcePager, XCB_WINDOW_NONE, kStackAbove, 0, 0});
    windows_->connection().flush();
    return AccessibilityStatus::success;
}

}  // namespace quillon::platform
