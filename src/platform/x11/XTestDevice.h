#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "host/core/DisplayPoint.h"
#include "platform/x11/X11Keyboard.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// The X server's input as the XTEST extension drives it: pointer motion to a point of the
// root window, button and key presses, and the core keyboard mapping of spare keycodes. The
// server processes one connection's requests in order, so what is sent here reaches the
// windows in the order it was sent.
//
// Safe from any thread (xcb is); a request sent from two threads at once goes out in either
// order.
class XTestDevice : public X11Keyboard {
public:
    explicit XTestDevice(std::shared_ptr<XcbConnection> connection);

    // XTEST is there and the connection works.
    bool available();

    void motion(std::int16_t x, std::int16_t y);
    // X button numbers: 1 left, 2 middle, 3 right, 4 to 7 the wheels, 8 back, 9 forward.
    void button(std::uint8_t number, bool down);

    std::vector<Keycode> spareKeycodes() override;
    void bind(Keycode keycode, Keysym keysym) override;
    void press(Keycode keycode, bool down) override;
    void flush() override;

    // Where the pointer is, in root coordinates; none when the server cannot say.
    std::optional<DisplayPoint> pointer();

    // Returns once the server has handled every request sent before.
    void roundTrip();

private:
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);

    std::shared_ptr<XcbConnection> connection_;
    // Key symbols per keycode in the server's mapping, learnt with the spare keycodes.
    std::uint8_t keysymsPerKeycode_ = 0;
};

}  // namespace quillon::platform
