/*
 * Translates one input event into the XTEST actions that reproduce it: pointer motion, button
 * presses with host button numbers remapped to X's, key presses through a caller-supplied keycode
 * lookup, text as key symbols for the character typer, and scrolling as repeated wheel-button
 * clicks. An event that cannot be expressed yields none, while an empty list means it is accepted
 * with nothing to post.
 */
#include "platform/x11/X11InputAction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/x11/X11CharacterTyper.h"

namespace quillon::platform {

namespace {

using EventKind = InputEvent::Kind;

// X carries wheel scrolling as clicks of buttons 4 to 7: 4 and 5 vertical, 6 and 7 horizontal.
constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelLeft = 6;
constexpr std::uint8_t kWheelRight = 7;

// The pixel a point lies in, kept within what the protocol can carry.
std::int16_t pixel(double value) {
    constexpr double low = std::numeric_limits<std::int16_t>::min();
    constexpr double high = std::numeric_limits<std::int16_t>::max();
    // NaN fails every comparison, so it is mapped to 0 before clamping; floor puts -0.5 in pixel
    // -1, and 40000.0 clamps to 32767.
    if (std::isnan(value)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::floor(value), low, high));
}

X11InputAction pointerAction(X11InputAction::Kind kind, DisplayPoint at) {
    X11InputAction action;
    action.kind = kind;
    action.x = pixel(at.x);
    action.y = pixel(at.y);
    return action;
}

void addWheel(std::vector<X11InputAction>& actions, std::int32_t lines, std::uint8_t positive, std::uint8_t negative) {
    if (lines == 0) return;
    X11InputAction action;
    action.kind = X11InputAction::Kind::wheel;
    // A positive count picks the first button: wheel1 = 2 gives two clicks of button 4, and wheel2
    // = -1 gives one click of button 7.
    action.detail = lines > 0 ? positive : negative;
    // Widening to 64 bits before abs keeps the most negative 32-bit count from overflowing.
    action.clicks = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(lines)));
    actions.push_back(action);
}

}  // namespace

std::optional<std::uint8_t> X11InputAction::xButton(std::int32_t button) {
    // Host buttons 0, 1 and 2 become X buttons 1, 3 and 2; 3 and 4 skip the wheel buttons 4 to 7
    // and become 8 and 9. Any other number has no X button, and the event is refused.
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        case 3: return 8;
        case 4: return 9;
        default: return std::nullopt;
    }
}

std::optional<std::vector<X11InputAction>> X11InputAction::of(const InputEvent& event, const KeycodeOf& keycodeOf) {
    switch (event.kind) {
        case EventKind::mouseMoved:
        case EventKind::leftMouseDragged:
        case EventKind::rightMouseDragged:
            // The server turns motion into a drag by itself while a button is down.
            return std::vector{pointerAction(X11InputAction::Kind::motion, event.location)};
        case EventKind::leftMouseDown:
        case EventKind::leftMouseUp:
        case EventKind::rightMouseDown:
        case EventKind::rightMouseUp:
        case EventKind::otherMouseDown:
        case EventKind::otherMouseUp: {
            const auto number = xButton(event.button);
            if (!number) return std::nullopt;
            auto action = pointerAction(X11InputAction::Kind::button, event.location);
            action.detail = *number;
            // Every down kind presses and every up kind releases, whichever button it names.
            action.down =
                event.kind == EventKind::leftMouseDown || event.kind == EventKind::rightMouseDown || event.kind == EventKind::otherMouseDown;
            return std::vector{action};
        }
        case EventKind::keyDown:
        case EventKind::keyUp: {
            // No keycode means the key map has none for this code, and the event is refused.
            const auto keycode = keycodeOf(event.keyCode);
            if (!keycode) return std::nullopt;
            X11InputAction action;
            action.kind = X11InputAction::Kind::key;
            action.detail = *keycode;
            action.down = event.kind == EventKind::keyDown;
            return std::vector{action};
        }
        case EventKind::text: {
            auto keysyms = X11CharacterTyper::keysymsOf(event.text);
            if (!keysyms) return std::nullopt;
            // Empty text is accepted with no action; "\r\n" has already become one Return.
            if (keysyms->empty()) return std::vector<X11InputAction>{};
            X11InputAction action;
            action.kind = X11InputAction::Kind::text;
            action.keysyms = std::move(*keysyms);
            return std::vector{action};
        }
        case EventKind::scroll: {
            std::vector<X11InputAction> actions;
            // Both axes can go out from one event, vertical first; a zero axis adds nothing, so a
            // scroll of zero on both yields an empty list.
            addWheel(actions, event.wheel1, kWheelUp, kWheelDown);
            addWheel(actions, event.wheel2, kWheelLeft, kWheelRight);
            return actions;
        }
    }
    // Reached only for a kind the switch does not list.
    return std::nullopt;
}

}  // namespace quillon::platform
