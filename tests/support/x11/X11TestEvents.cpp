/*
 * Reads the X events that the test client's windows receive, for two purposes: finding which
 * window each one concerns, and turning the recorded kinds into JSON records. Both functions first
 * clear the high bit of the response type. They then switch on the kind and read the fields
 * through the matching xcb struct. Kinds that neither function lists give none.
 */
#include "support/x11/X11TestEvents.h"

namespace quillon::testing {

namespace {

// Only correct when the caller has already matched the response type to Event, because the cast
// trusts that the event has Event's layout.
template <class Event>
const Event& as(const xcb_generic_event_t& event) {
    return reinterpret_cast<const Event&>(event);
}

}  // namespace

std::optional<xcb_window_t> eventWindow(const xcb_generic_event_t& event) {
    // X sets the 0x80 bit on events delivered by SendEvent, so masking it lets synthetic events
    // count as their real kind.
    switch (event.response_type & 0x7F) {
        case XCB_MAP_NOTIFY: return as<xcb_map_notify_event_t>(event).window;
        case XCB_UNMAP_NOTIFY: return as<xcb_unmap_notify_event_t>(event).window;
        case XCB_DESTROY_NOTIFY: return as<xcb_destroy_notify_event_t>(event).window;
        // ConfigureNotify names a window here, but describeEvent records nothing for it.
        case XCB_CONFIGURE_NOTIFY: return as<xcb_configure_notify_event_t>(event).window;
        case XCB_KEY_PRESS:
        // A key release shares the key press layout in xcb, so one cast serves both kinds; the
        // button and focus pairs work the same way.
        case XCB_KEY_RELEASE: return as<xcb_key_press_event_t>(event).event;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: return as<xcb_button_press_event_t>(event).event;
        case XCB_MOTION_NOTIFY: return as<xcb_motion_notify_event_t>(event).event;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: return as<xcb_focus_in_event_t>(event).event;
        default: return std::nullopt;
    }
}

std::optional<nlohmann::json> describeEvent(const xcb_generic_event_t& event) {
    const auto type = event.response_type & 0x7F;
    switch (type) {
        case XCB_MAP_NOTIFY: return nlohmann::json{{"type", "map"}};
        case XCB_UNMAP_NOTIFY: return nlohmann::json{{"type", "unmap"}};
        case XCB_DESTROY_NOTIFY: return nlohmann::json{{"type", "destroy"}};
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto& k = as<xcb_key_press_event_t>(event);
            // For example, a press of keycode 38 at (5,7) gives
            // {"type":"key_press","keycode":38,"state":…,"x":5,"y":7}.
            return nlohmann::json{{"type", type == XCB_KEY_PRESS ? "key_press" : "key_release"},
                                  {"keycode", k.detail},
                                  {"state", k.state},
                                  {"x", k.event_x},
                                  {"y", k.event_y}};
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto& b = as<xcb_button_press_event_t>(event);
            return nlohmann::json{{"type", type == XCB_BUTTON_PRESS ? "button_press" : "button_release"},
                                  {"button", b.detail},
                                  {"state", b.state},
                                  {"x", b.event_x},
                                  {"y", b.event_y}};
        }
        case XCB_MOTION_NOTIFY: {
            const auto& m = as<xcb_motion_notify_event_t>(event);
            return nlohmann::json{{"type", "motion"}, {"x", m.event_x}, {"y", m.event_y}};
        }
        case XCB_FOCUS_IN: return nlohmann::json{{"type", "focus_in"}};
        case XCB_FOCUS_OUT: return nlohmann::json{{"type", "focus_out"}};
        default: return std::nullopt;
    }
}

}  // namespace quillon::testing
