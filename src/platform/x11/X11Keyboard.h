#pragma once

#include <cstdint>
#include <vector>

namespace quillon::platform {

// The keyboard as the character typer uses it: keycodes the layout leaves unused, binding a
// key symbol to one of them for a moment, and pressing it. XTestDevice does this on the X
// server; tests use a fake, so the typer's timing is checked without a display.
class X11Keyboard {
public:
    using Keycode = std::uint8_t;
    using Keysym = std::uint32_t;

    virtual ~X11Keyboard() = default;

    // Keycodes that carry no key symbol at all in the server's mapping.
    virtual std::vector<Keycode> spareKeycodes() = 0;

    // Makes `keycode` produce `keysym` whatever the modifiers; 0 leaves it without a symbol.
    virtual void bind(Keycode keycode, Keysym keysym) = 0;

    virtual void press(Keycode keycode, bool down) = 0;

    // Sends what was asked so far to the server.
    virtual void flush() = 0;
};

}  // namespace quillon::platform
