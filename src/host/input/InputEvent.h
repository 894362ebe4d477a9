#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/core/DisplayPoint.h"

namespace quillon {

// One synthetic input event for the system's input stream.
struct InputEvent {
    enum class Kind {
        mouseMoved,
        leftMouseDragged,
        rightMouseDragged,
        leftMouseDown,
        leftMouseUp,
        rightMouseDown,
        rightMouseUp,
        otherMouseDown,
        otherMouseUp,
        keyDown,
        keyUp,
        // A key-down and key-up pair that types `text` as it stands, whatever the layout.
        text,
        // Whole lines: wheel1 vertical, wheel2 horizontal, signs as the viewer sent them.
        scroll,
    };

    Kind kind = Kind::mouseMoved;
    DisplayPoint location;      // mouse kinds
    std::int32_t button = 0;    // mouse kinds: 0 left, 1 right, 2 middle, 3 and 4 extra
    std::uint16_t keyCode = 0;  // keyDown, keyUp: a Linux input key code (KEY_A = 30)
    std::string text;           // text, UTF-8
    std::int32_t wheel1 = 0;    // scroll
    std::int32_t wheel2 = 0;    // scroll

    static InputEvent mouse(Kind kind, DisplayPoint at, std::int32_t button) {
        InputEvent e;
        e.kind = kind;
        e.location = at;
        e.button = button;
        return e;
    }
    static InputEvent key(std::uint16_t code, bool down) {
        InputEvent e;
        e.kind = down ? Kind::keyDown : Kind::keyUp;
        e.keyCode = code;
        return e;
    }
    static InputEvent typing(std::string text) {
        InputEvent e;
        e.kind = Kind::text;
        e.text = std::move(text);
        return e;
    }
    static InputEvent scrollLines(std::int32_t vertical, std::int32_t horizontal) {
        InputEvent e;
        e.kind = Kind::scroll;
        e.wheel1 = vertical;
        e.wheel2 = horizontal;
        return e;
    }

    bool operator==(const InputEvent&) const = default;
};

}  // namespace quillon
