#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// Where the viewer's keys are on this X server's keyboard. The viewer names a key by its
// position (the Linux input code of the key table); XKB names positions too ("AC01" is the
// key right of Caps Lock), so each code is looked up by the name a standard evdev keyboard
// gives it in the server's own keymap (xkbcommon-x11). Where either keymap cannot be read,
// the evdev convention that every current X server follows holds: keycode = code + 8.
//
// Built once from the server's keymap; immutable afterwards, so safe from any thread.
class X11KeyMap {
public:
    using Keycode = std::uint8_t;

    explicit X11KeyMap(XcbConnection& connection);

    // The keycode that presses the key with this Linux input code; none when the server's
    // keyboard has no such key.
    std::optional<Keycode> keycode(std::uint16_t linuxCode) const;

    // Every keycode of the key table's keys.
    std::set<Keycode> tableKeycodes() const;

    // The evdev convention alone.
    static std::optional<Keycode> evdevKeycode(std::uint16_t linuxCode);

private:
    std::map<std::uint16_t, Keycode> keycodes_;
};

}  // namespace quillon::platform
