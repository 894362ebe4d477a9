#include "platform/x11/X11CharacterTyper.h"

#include <algorithm>
#include <utility>

#include <unicode/utf8.h>

namespace quillon::platform {

namespace {

// X11/keysymdef.h
constexpr X11Keyboard::Keysym kBackSpace = 0xff08;
constexpr X11Keyboard::Keysym kTab = 0xff09;
constexpr X11Keyboard::Keysym kReturn = 0xff0d;
constexpr X11Keyboard::Keysym kEscape = 0xff1b;
constexpr X11Keyboard::Keysym kDelete = 0xffff;
// Characters past Latin-1 have the key symbol 0x01000000 + their code point.
constexpr X11Keyboard::Keysym kUnicodeKeysyms = 0x01000000;

}  // namespace

X11CharacterTyper::X11CharacterTyper(X11Keyboard& keyboard, Timing timing, Now now, std::set<Keycode> reserved)
    : keyboard_(keyboard), timing_(timing), now_(std::move(now)), reserved_(std::move(reserved)) {
    // A restore is a rebinding too: it may not come sooner.
    timing_.restoreAfter = std::max(timing_.restoreAfter, timing_.rebindAfter);
}

std::optional<X11Keyboard::Keysym> X11CharacterTyper::keysymFor(char32_t c) {
    switch (c) {
        case U'\b': return kBackSpace;
        case U'\t': return kTab;
        case U'\n':
        case U'\r': return kReturn;
        case U'\x1B': return kEscape;
        case U'\x7F': return kDelete;
        default: break;
    }
    if (c < 0x20 || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c < 0x100) return static_cast<Keysym>(c);
    return kUnicodeKeysyms + static_cast<Keysym>(c);
}

std::optional<std::vector<X11Keyboard::Keysym>> X11CharacterTyper::keysymsOf(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::vector<Keysym> keysyms;
    std::int32_t at = 0;
    UChar32 previous = -1;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return std::nullopt;
        // A Windows line end is one line break, not two.
        const bool secondHalfOfLineEnd = c == U'\n' && previous == U'\r';
        previous = c;
        if (secondHalfOfLineEnd) continue;
        const auto keysym = keysymFor(static_cast<char32_t>(c));
        if (!keysym) return std::nullopt;
        keysyms.push_back(*keysym);
    }
    return keysyms;
}

std::vector<X11CharacterTyper::Slot>& X11CharacterTyper::slots() {
    // While nothing is bound the mapping is the user's alone, and a layout loaded since the last
    // text may have given a spare keycode symbols: such a keycode must never be bound and then
    // emptied again. So the spare keycodes are found afresh at the start of every burst.
    const bool anyBound =
        slots_ && std::any_of(slots_->begin(), slots_->end(), [](const Slot& s) { return s.keysym != 0; });
    if (!anyBound) {
        slots_.emplace();
        for (const Keycode keycode : keyboard_.spareKeycodes()) {
            if (!reserved_.contains(keycode)) slots_->push_back(Slot{keycode});
        }
    }
    return *slots_;
}

X11CharacterTyper::Slot* X11CharacterTyper::slotFor(Keysym keysym, const WaitUntil& wait) {
    auto& all = slots();
    if (all.empty()) return nullptr;
    const auto bound = std::find_if(all.begin(), all.end(), [&](const Slot& s) { return s.keysym == keysym; });
    if (bound != all.end()) return &*bound;

    auto chosen = std::find_if(all.begin(), all.end(), [](const Slot& s) { return s.keysym == 0; });
    if (chosen == all.end()) {
        chosen = std::min_element(all.begin(), all.end(),
                                  [](const Slot& a, const Slot& b) { return a.lastPress < b.lastPress; });
        const auto ready = chosen->lastPress + timing_.rebindAfter;
        if (now_() < ready) {
            // What is typed so far goes out first, so applications can catch up meanwhile.
            keyboard_.flush();
            if (!wait(ready)) return nullptr;
        }
    }
    keyboard_.bind(chosen->keycode, keysym);
    chosen->keysym = keysym;
    return &*chosen;
}

bool X11CharacterTyper::type(const std::vector<Keysym>& keysyms, const WaitUntil& wait) {
    for (const Keysym keysym : keysyms) {
        Slot* slot = slotFor(keysym, wait);
        if (slot == nullptr) {
            keyboard_.flush();
            return false;
        }
        keyboard_.press(slot->keycode, true);
        keyboard_.press(slot->keycode, false);
        slot->lastPress = now_();
        lastPress_ = slot->lastPress;
    }
    keyboard_.flush();
    return true;
}

std::optional<X11CharacterTyper::Clock::time_point> X11CharacterTyper::restoreDue() const {
    if (!slots_ || !lastPress_) return std::nullopt;
    const bool anyBound = std::any_of(slots_->begin(), slots_->end(), [](const Slot& s) { return s.keysym != 0; });
    if (!anyBound) return std::nullopt;
    return *lastPress_ + timing_.restoreAfter;
}

void X11CharacterTyper::restore() {
    if (!slots_) return;
    bool changed = false;
    for (auto& slot : *slots_) {
        if (slot.keysym == 0) continue;
        keyboard_.bind(slot.keycode, 0);
        slot.keysym = 0;
        changed = true;
    }
    if (changed) keyboard_.flush();
}

}  // namespace quillon::platform
