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
    static const MouseButton* named(std::string_view name) {
        for (const auto& b : kAll)
            if (b.name == name) return &b;
        return nullptr;
    }

    InputEvent event(bool pressed, DisplayPoint at) const { return InputEvent::mouse(pressed ? down : up, at, number); }

private:
    static const std::array<MouseButton, 5> kAll;
};

inline constexpr std::array<MouseButton, 5> MouseButton::kAll{{
    {"left", 0, InputEvent::Kind::leftMouseDown, InputEvent::Kind::leftMouseUp},
    {"right", 1, InputEvent::Kind::rightMouseDown, InputEvent::Kind::rightMouseUp},
    {"middle", 2, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
    {"x1", 3, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
    {"x2", 4, InputEvent::Kind::otherMouseDown, InputEvent::Kind::otherMouseUp},
}};

}  // namespace quillon
