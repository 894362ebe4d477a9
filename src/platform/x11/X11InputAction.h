#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/input/InputEvent.h"

namespace quillon::platform {

// One step of posting through XTEST, as the input queue carries it out.
struct X11InputAction {
    enum class Kind {
        motion,  // the pointer to (x, y)
        button,  // the pointer to (x, y), then a press or release of button `detail`
        key,     // a press or release of keycode `detail`
        wheel,   // `clicks` presses and releases of wheel button `detail` where the pointer is
        text,    // `keysyms` typed through spare keycodes
    };

    Kind kind = Kind::motion;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t detail = 0;
    bool down = false;
    std::uint32_t clicks = 0;
    std::vector<std::uint32_t> keysyms;

    bool movesPointer() const { return kind == Kind::motion || kind == Kind::button; }

    // The X button of the host's mouse button numbers (0 left, 1 right, 2 middle, 3 back,
    // 4 forward); none for others.
    static std::optional<std::uint8_t> xButton(std::int32_t button);

    // The actions that post `event`; none when it cannot be posted here (a key the keyboard
    // lacks, a button without an X number, a text with a character no key symbol stands for).
    // A positive scroll line count turns the wheel up or to the left, as on the desktop the
    // viewer was made for.
    using KeycodeOf = std::function<std::optional<std::uint8_t>(std::uint16_t linuxCode)>;
    static std::optional<std::vector<X11InputAction>> of(const InputEvent& event, const KeycodeOf& keycodeOf);

    bool operator==(const X11InputAction&) const = default;
};

}  // namespace quillon::platform
