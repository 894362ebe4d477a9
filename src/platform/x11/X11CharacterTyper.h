#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/x11/X11Keyboard.h"

namespace quillon::platform {

// Types any text, in any layout: each character's key symbol is bound to a spare keycode
// (one the layout leaves without symbols), that keycode is pressed and released, and the
// keycode is left without symbols again afterwards, so characters outside the layout and
// outside the Basic Multilingual Plane arrive like typed ones.
//
// An application turns a key event into a character only when it handles the event, with the
// mapping the server has at that moment; rebinding the keycode before that would change the
// character. So a keycode keeps its symbol for `rebindAfter` after its last press: characters
// already bound are reused, a spare keycode that is free or was pressed long enough ago is
// rebound, and only when every spare keycode was pressed within that time does typing wait.
// The keycodes are restored once typing has rested for `restoreAfter`.
//
// Used by one thread (the input queue's); the waits run through the caller's `WaitUntil`.
class X11CharacterTyper {
public:
    using Keycode = X11Keyboard::Keycode;
    using Keysym = X11Keyboard::Keysym;
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Waits until the time; false when typing must stop (the rest is then not typed).
    using WaitUntil = std::function<bool(Clock::time_point)>;

    struct Timing {
        Clock::duration rebindAfter = std::chrono::milliseconds(250);
        Clock::duration restoreAfter = std::chrono::seconds(1);
    };

    // `keyboard` must outlive the typer. `reserved` keycodes are never bound (keys the viewer
    // may press by name, even when the layout gives them no symbol).
    X11CharacterTyper(X11Keyboard& keyboard, Timing timing, Now now, std::set<Keycode> reserved);

    // Presses and releases a keycode bound to each symbol in turn. False when there is no
    // spare keycode, or `wait` said stop; what was typed until then stays typed.
    bool type(const std::vector<Keysym>& keysyms, const WaitUntil& wait);

    // When the bound keycodes are due to be restored; none when none is bound.
    std::optional<Clock::time_point> restoreDue() const;

    // Leaves every bound keycode without symbols again.
    void restore();

    // The key symbol that types a character: Latin-1 characters as themselves, line breaks,
    // tab, backspace, escape and delete as their keys, every other character as its Unicode
    // key symbol; none for the other control characters.
    static std::optional<Keysym> keysymFor(char32_t character);

    // The symbols of a UTF-8 text, "\r\n" as one Return; none when the text is not UTF-8 or
    // holds a character without a symbol.
    static std::optional<std::vector<Keysym>> keysymsOf(std::string_view utf8);

private:
    struct Slot {
        Keycode keycode = 0;
        Keysym keysym = 0;  // 0: unbound
        Clock::time_point lastPress{};
    };

    std::vector<Slot>& slots();
    // The slot to type `keysym` with, bound to it; null when typing must stop.
    Slot* slotFor(Keysym keysym, const WaitUntil& wait);

    X11Keyboard& keyboard_;
    Timing timing_;
    Now now_;
    std::set<Keycode> reserved_;
    std::optional<std::vector<Slot>> slots_;  // found afresh whenever none is bound
    std::optional<Clock::time_point> lastPress_;
};

}  // namespace quillon::platform
