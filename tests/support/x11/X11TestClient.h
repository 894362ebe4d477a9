#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/x11/TestProcess.h"

namespace quillon::testing {

// Drives the X11 test client program (quillon-x11-test-client), which owns real windows on a
// test desktop. One JSON object per line each way; every request gets one reply, {"ok": true,
// ...} or {"ok": false, "error": text}. Requests ("cmd" and its fields):
//
//   open      name, title?, title_hex? (raw bytes) with title_type? (UTF8_STRING, STRING,
//             COMPOUND_TEXT, or any atom) and title_property? (_NET_WM_NAME, WM_NAME), x, y,
//             width, height, color ("#rrggbb"), pid? (number; null leaves _NET_WM_PID unset;
//             default the client's own), class? ([instance, class]; null leaves WM_CLASS
//             unset), type? (NORMAL, DIALOG, DOCK, UTILITY, ... of _NET_WM_WINDOW_TYPE_*),
//             override_redirect?, map? (default true)      -> window, settled
//   title     name, title          set_property  name, property, type, format, values | hex
//   delete_property  name, property
//   move      name, x, y           resize  name, width, height                -> settled
//   minimize  name                 restore name                              -> settled
//   raise     name                 cover   name, over (puts name above over)  -> settled
//                                     (the window is topmost in _NET_CLIENT_LIST_STACKING;
//                                     raised, it is also _NET_ACTIVE_WINDOW)
//   wait_active  name              -> settled: the window manager made it the active window
//   color     name, color          animate name, fps (0 stops; every frame changes the picture)
//   fill      name, color, x, y, width, height (that rectangle only; the window's colour stays)
//   close     name                                                           -> settled
//                                     (destroyed, out of the window manager's list, its
//                                     frame gone from the screen)
//   geometry  name                 -> window, x, y, width, height (root coordinates)
//   events    name?, until?        -> events: what the windows received since the last call
//                                     ({name, type: map, unmap, destroy, key_press,
//                                     key_release, button_press, button_release, motion,
//                                     focus_in, focus_out, with keycode, button, state, x, y;
//                                     key events also with the keysym the client's keyboard
//                                     mapping gives them, presses with its text}), settled:
//                                     with until ({type, count}: that many records of the
//                                     type; {text}: presses that typed as many bytes) the
//                                     client first waits up to 5 seconds for them
//   keymap    -> pressed: the keycodes the server holds down (QueryKeymap)
//   pointer   -> x, y, mask: the pointer in root coordinates, buttons and modifiers down
//   sync, pid (-> pid), quit
//
// The client keeps its keyboard mapping as Xlib does: it forgets it on MappingNotify and reads
// it again when it next translates a key event, so it sees what an application would.
//
// "settled" is false when the window manager did not carry the change out within 5 seconds.
class X11TestClient {
public:
    // Starts the client on `display`; throws std::runtime_error.
    explicit X11TestClient(const std::string& display);
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    // Sends one request and returns its reply; throws std::runtime_error when the reply is an
    // error or does not come within `bound`.
    nlohmann::json request(const nlohmann::json& request, std::chrono::milliseconds bound = std::chrono::seconds(20));

    // Shorthands for the common requests; each throws like request().
    std::uint32_t open(const std::string& name, const std::string& title, int x, int y, int width, int height,
                       const std::string& colour, nlohmann::json extra = nlohmann::json::object());
    nlohmann::json geometry(const std::string& name);

    int pid() const noexcept { return process_.pid(); }

private:
    TestProcess process_;
};

}  // namespace quillon::testing
