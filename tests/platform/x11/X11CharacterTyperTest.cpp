#include "platform/x11/X11CharacterTyper.h"

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "platform/x11/X11FocusPublication.h"
#include "platform/x11/X11InputAction.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using Clock = X11CharacterTyper::Clock;
using Keycode = X11Keyboard::Keycode;
using Keysym = X11Keyboard::Keysym;

constexpr X11CharacterTyper::Timing kTypingTiming{100ms, 400ms};

// A keyboard whose application reads a key's character at the moment of the press: a keycode
// rebound less than `rebindAfter` after its last press counts as a character typed wrongly.
class TyperFakeKeyboard : public X11Keyboard {
public:
    explicit TyperFakeKeyboard(std::vector<Keycode> spareKeycodes) : spare(std::move(spareKeycodes)) {}

    Clock::time_point now{};
    std::map<Keycode, Keysym> bound;
    std::vector<Keysym> typed;  // the character of every press, as the mapping gave it
    std::vector<Keycode> pressed;
    int binds = 0;
    int tooEarly = 0;

    std::vector<Keycode> spareKeycodes() override { return spare; }
    void bind(Keycode keycode, Keysym keysym) override {
        ++binds;
        if (const auto last = lastPress_.find(keycode);
            last != lastPress_.end() && now < last->second + kTypingTiming.rebindAfter)
            ++tooEarly;
        if (keysym == 0)
            bound.erase(keycode);
        else
            bound[keycode] = keysym;
    }
    void press(Keycode keycode, bool down) override {
        if (!down) return;
        pressed.push_back(keycode);
        typed.push_back(bound.contains(keycode) ? bound[keycode] : 0);
        lastPress_[keycode] = now;
    }
    void flush() override {}

    std::vector<Keycode> spare;  // what the layout leaves without symbols

private:
    std::map<Keycode, Clock::time_point> lastPress_;
};

struct TyperFixture {
    explicit TyperFixture(std::vector<Keycode> spare, std::set<Keycode> reserved = {})
        : keyboard(std::move(spare)), typer(keyboard, kTypingTiming, [this] { return keyboard.now; }, reserved) {}

    // Each wait moves the clock to its end; `stopAfter` waits end typing instead.
    bool type(std::vector<Keysym> keysyms) {
        return typer.type(keysyms, [this](Clock::time_point until) {
            if (stopAfter && waits >= *stopAfter) return false;
            ++waits;
            keyboard.now = std::max(keyboard.now, until);
            return true;
        });
    }

    TyperFakeKeyboard keyboard;
    X11CharacterTyper typer;
    int waits = 0;
    std::optional<int> stopAfter;
};

std::vector<Keysym> keysymsOf(std::string_view text) { return X11CharacterTyper::keysymsOf(text).value(); }

TEST(X11CharacterTyperTest, EveryCharacterArrivesThroughASpareKeycodeAndRepeatsAreNotRebound) {
    TyperFixture f({100, 101, 102, 103}, {101});
    const auto text = keysymsOf("abab\xC3\xA9");
    ASSERT_TRUE(f.type(text));
    EXPECT_EQ(f.keyboard.typed, text);
    EXPECT_EQ(f.keyboard.binds, 3) << "a, b and é are bound once each";
    for (const Keycode k : f.keyboard.pressed) EXPECT_NE(k, 101) << "a reserved keycode is never used";
    EXPECT_EQ(f.waits, 0) << "nothing had to wait";

    // A later text reuses what is still bound.
    ASSERT_TRUE(f.type(keysymsOf("ba")));
    EXPECT_EQ(f.keyboard.binds, 3);
}

TEST(X11CharacterTyperTest, MoreCharactersThanSpareKeycodesWaitBeforeAKeycodeIsRebound) {
    TyperFixture f({100, 101});
    const auto text = keysymsOf("abcdeabcde");
    ASSERT_TRUE(f.type(text));
    EXPECT_EQ(f.keyboard.typed, text) << "every character was typed with the symbol it was bound to";
    EXPECT_EQ(f.keyboard.tooEarly, 0) << "no keycode was rebound while its last press could still be read";
    EXPECT_GT(f.waits, 0);
}

TEST(X11CharacterTyperTest, BoundKeycodesAreRestoredOnceTypingHasRested) {
    TyperFixture f({100, 101, 102});
    EXPECT_FALSE(f.typer.restoreDue()) << "nothing bound yet";
    ASSERT_TRUE(f.type(keysymsOf("xy")));
    const auto typedAt = f.keyboard.now;
    ASSERT_TRUE(f.typer.restoreDue());
    EXPECT_EQ(*f.typer.restoreDue(), typedAt + kTypingTiming.restoreAfter);

    f.keyboard.now += kTypingTiming.restoreAfter;
    f.typer.restore();
    EXPECT_TRUE(f.keyboard.bound.empty()) << "every spare keycode is without symbols again";
    EXPECT_EQ(f.keyboard.tooEarly, 0);
    EXPECT_FALSE(f.typer.restoreDue());
}

TEST(X11CharacterTyperTest, AKeycodeALayoutTookMeanwhileIsNeverBound) {
    TyperFixture f({100, 101});
    ASSERT_TRUE(f.type(keysymsOf("a")));
    f.keyboard.now += kTypingTiming.restoreAfter;
    f.typer.restore();
    // A layout loaded after the first text gives keycode 100 symbols of its own.
    f.keyboard.spare = {101};
    f.keyboard.pressed.clear();
    ASSERT_TRUE(f.type(keysymsOf("bc")));
    EXPECT_EQ(f.keyboard.pressed, (std::vector<Keycode>{101, 101}));
    EXPECT_FALSE(f.keyboard.bound.contains(100));
}

TEST(X11CharacterTyperTest, TypingEndsWhenThereIsNoSpareKeycodeOrTheWaitIsStopped) {
    TyperFixture none({});
    EXPECT_FALSE(none.type(keysymsOf("a")));
    EXPECT_TRUE(none.keyboard.pressed.empty());

    TyperFixture f({100});
    f.stopAfter = 0;
    EXPECT_FALSE(f.type(keysymsOf("ab")));
    EXPECT_EQ(f.keyboard.typed, keysymsOf("a")) << "what was typed before the stop stays typed";
}

struct KeysymCase {
    const char* text;
    std::optional<std::vector<Keysym>> keysyms;
};

TEST(X11CharacterTyperTest, CharactersBecomeKeySymbols) {
    const KeysymCase cases[] = {
        {"Az~", std::vector<Keysym>{0x41, 0x7a, 0x7e}},
        {"\xC2\xA0\xC3\xBF", std::vector<Keysym>{0xa0, 0xff}},       // Latin-1 as itself
        {"\xC4\x80\xE6\xBC\xA2", std::vector<Keysym>{0x1000100, 0x1006f22}},  // Ā 漢
        {"\xF0\x9F\x98\x80", std::vector<Keysym>{0x101f600}},        // outside the BMP
        {"a\r\nb\nc\r", std::vector<Keysym>{0x61, 0xff0d, 0x62, 0xff0d, 0x63, 0xff0d}},
        {"\t\b\x1B\x7F", std::vector<Keysym>{0xff09, 0xff08, 0xff1b, 0xffff}},
        {"", std::vector<Keysym>{}},
        {"a\x01", std::nullopt},   // a control character without a key
        {"\xC2\x85", std::nullopt},  // C1 control
        {"\xC3", std::nullopt},      // cut UTF-8
        {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(X11CharacterTyper::keysymsOf(c.text), c.keysyms) << c.text;
}

// --- events to XTEST actions --------------------------------------------------------------------

std::optional<std::uint8_t> actionKeycode(std::uint16_t code) {
    if (code == 30) return 38;
    return std::nullopt;
}

X11InputAction actionOf(X11InputAction::Kind kind, std::int16_t x, std::int16_t y, std::uint8_t detail, bool down) {
    X11InputAction a;
    a.kind = kind;
    a.x = x;
    a.y = y;
    a.detail = detail;
    a.down = down;
    return a;
}

X11InputAction wheelOf(std::uint8_t button, std::uint32_t clicks) {
    X11InputAction a;
    a.kind = X11InputAction::Kind::wheel;
    a.detail = button;
    a.clicks = clicks;
    return a;
}

TEST(X11InputActionTest, EventsBecomeXTestActions) {
    using Kind = InputEvent::Kind;
    using AK = X11InputAction::Kind;
    const auto of = [](const InputEvent& e) { return X11InputAction::of(e, actionKeycode); };

    EXPECT_EQ(of(InputEvent::mouse(Kind::leftMouseDragged, {10.7, -0.5}, 0)),
              (std::vector{actionOf(AK::motion, 10, -1, 0, false)}))
        << "a point lands in the pixel that holds it";
    EXPECT_EQ(of(InputEvent::mouse(Kind::mouseMoved, {1e9, -1e9}, 0)),
              (std::vector{actionOf(AK::motion, 32767, -32768, 0, false)}));

    const std::pair<std::int32_t, std::uint8_t> buttons[] = {{0, 1}, {1, 3}, {2, 2}, {3, 8}, {4, 9}};
    for (const auto& [button, number] : buttons) {
        EXPECT_EQ(of(InputEvent::mouse(Kind::otherMouseDown, {5, 6}, button)),
                  (std::vector{actionOf(AK::button, 5, 6, number, true)}))
            << button;
        EXPECT_EQ(of(InputEvent::mouse(Kind::otherMouseUp, {5, 6}, button)),
                  (std::vector{actionOf(AK::button, 5, 6, number, false)}))
            << button;
    }
    EXPECT_FALSE(of(InputEvent::mouse(Kind::otherMouseDown, {5, 6}, 5)));

    EXPECT_EQ(of(InputEvent::key(30, true)), (std::vector{actionOf(AK::key, 0, 0, 38, true)}));
    EXPECT_FALSE(of(InputEvent::key(31, true))) << "a key the keyboard lacks";

    EXPECT_EQ(of(InputEvent::scrollLines(2, 0)), (std::vector{wheelOf(4, 2)}));
    EXPECT_EQ(of(InputEvent::scrollLines(-1, 3)), (std::vector{wheelOf(5, 1), wheelOf(6, 3)}));
    EXPECT_EQ(of(InputEvent::scrollLines(0, -2)), (std::vector{wheelOf(7, 2)}));

    const auto text = of(InputEvent::typing("h\xC3\xA9"));
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), 1u);
    EXPECT_EQ((*text)[0].keysyms, (std::vector<Keysym>{0x68, 0xe9}));
    EXPECT_FALSE(of(InputEvent::typing("\x02")));
}

TEST(X11FocusPublicationTest, ALaunchIsTheStartTimeOfTheProcess) {

    // Field 22 is 987654.
    const std::string fields = " S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 987654 100";
    EXPECT_EQ(X11FocusPublication::startTime("42 (sh) (x) y)" + fields), 987654) << "a name with parentheses";
    EXPECT_EQ(X11FocusPublication::startTime("42 (sh)" + fields), 987654);
    EXPECT_FALSE(X11FocusPublication::startTime("42 (sh) S 1 2"));
    EXPECT_FALSE(X11FocusPublication::startTime("garbage"));


    X11FocusPublication publication;
    EXPECT_TRUE(publication.launchStamp(::getpid()));
    EXPECT_EQ(publication.launchStamp(::getpid()), publication.launchStamp(::getpid()));
    EXPECT_FALSE(publication.launchStamp(-1));
    EXPECT_EQ(publication.readiness(::getpid()), FocusPublication::Readiness::notSettable);
}

}  // namespace
}  // namespace quillon::platform
