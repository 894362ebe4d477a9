#pragma once

#include <optional>

#include <xcb/xcb.h>
#include <nlohmann/json.hpp>

namespace quillon::testing {

// What the X11 test client records of the events its windows receive. New kinds of events
// (text input, for instance) are added here: eventWindow names the window an event is for,
// describeEvent turns it into the record tests read back.

// The window an event concerns, for the kinds the client records; none for other kinds.
std::optional<xcb_window_t> eventWindow(const xcb_generic_event_t& event);

// {type, and the fields of that type: keycode, button, state, x, y}; none for kinds that are
// not recorded (a ConfigureNotify only counts).
std::optional<nlohmann::json> describeEvent(const xcb_generic_event_t& event);

}  // namespace quillon::testing
