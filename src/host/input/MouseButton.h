#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/core/DisplayPoint.h"
#include "host/input/InputEvent.h"

namespace quillon {

// One of the mouse buttons the viewer may press, by the name the viewer uses.
struct MouseButton {
    std::string_view name;
    std::int32_t number;  // also the event's button field
    InputEvent::Kind down;
    InputEvent::Kind up;

    // The button of this name; null for names the viewer may not use.
    static const MouseButton* named(std::string_view name);

    InputEvent event(bool pressed, DisplayPoint at) const { return InputEvent::mouse(pressed ? down : up, at, number); }
};

inline const MouseButton* MouseButton::named(std::string_view name) {
    static constexpr std::array<MouseButton, 5> kAll{{
        {"left", 0, InputEvent::Kind::leftMouseDown, InputEvent::Kind::leftMouseUp},
        {"right", 1, InputEvent::Kind::rightMouseDown, InputEvent::Kind::rightMouseUp},
        {"middle", 2, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
        {"x1", 3, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
        {"x2", 4, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
    }};
    for (const auto& b : kAll)
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace quillon
