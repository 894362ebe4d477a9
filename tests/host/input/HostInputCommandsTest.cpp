#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "InputWorld.h"
#include "host/input/KeyTable.h"
#include "host/input/ViewerCoordinates.h"

namespace quillon::testing {
namespace {

using Kind = InputEvent::Kind;
using namespace std::chrono_literals;

class Commands : public InputWorld {};

TEST_F(Commands, RefusedWithoutTargetOrTrust) {
    HostInput fresh(desktop->system(), clock.monotonic(), clock.sleeper());
    auto cmd = command({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}});
    auto noTarget = failureOf([&] { fresh.execute(cmd); });
    EXPECT_EQ(noTarget.code(), "INPUT_UNAVAILABLE");
    EXPECT_EQ(noTarget.diagnosticDetail(), "操作対象がありません。");

    desktop->events->isTrusted = false;
    auto untrusted = executeFailure({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}});
    EXPECT_EQ(untrusted.code(), "ACCESSIBILITY_REQUIRED");
    EXPECT_EQ(untrusted.diagnosticDetail(), "アクセシビリティ許可がありません。");
    EXPECT_TRUE(desktop->events->posted.empty());
}

TEST_F(Commands, EverySeamIsRequired) {
    auto system = desktop->system();
    system.focusPublication.reset();
    EXPECT_THROW(HostInput{system}, std::invalid_argument);
}

TEST_F(Commands, UnknownTypeIsUnsupported) {
    auto failure = executeFailure({{"type", "swipe"}, {"id", 4}});
    EXPECT_EQ(failure.code(), "UNSUPPORTED_INPUT");
    EXPECT_EQ(failure.diagnosticDetail(), "対応していない操作です。");
    EXPECT_TRUE(desktop->events->posted.empty());
}

TEST_F(Commands, RefusalsCarryTheCommandKindAndId) {
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
    struct Case {
        nlohmann::json command;
        InputRejection::Command kind;
    };
    const std::vector<Case> cases{
        {{{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}, {"id", 1}},
         InputRejection::Command::pointer},
        {{{"type", "mouse"}, {"action", "move"}, {"dx", 0.1}, {"dy", 0.1}, {"id", 2}}, InputRejection::Command::mouse},
        {{{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 120}, {"id", 3}},
         InputRejection::Command::scroll},
        {{{"type", "key"}, {"code", "KeyA"}, {"action", "down"}, {"id", 4}}, InputRejection::Command::keyDown},
        {{{"type", "text"}, {"text", "abc"}, {"id", 5}}, InputRejection::Command::text},
    };
    std::int64_t id = 1;
    for (const auto& c : cases) {
        reported.clear();
        auto failure = executeFailure(c.command);
        EXPECT_EQ(failure.code(), "WINDOW_OBSCURED");
        ASSERT_EQ(reported.size(), 1u) << c.command.dump();
        EXPECT_EQ(reported[0].command, c.kind);
        EXPECT_EQ(reported[0].id, id++);
    }
}

// --- coordinates --------------------------------------------------------------------------------

TEST_F(Commands, ViewerFractionsMapOntoTheFrame) {
    struct Case {
        DisplayRect frame;
        double x, y;
        DisplayPoint expected;
    };
    const std::vector<Case> cases{
        {kFrame, 0, 0, {100, 200}},
        {kFrame, 1, 1, {1099, 699}},
        {kFrame, 0.5, 0.25, {600, 325}},
        {kFrame, 0.9995, 0.999, {1099, 699}},
        {DisplayRect{10, 20, 0.5, 0.25}, 1, 1, {10, 20}},  // narrower than a point
    };
    for (const auto& c : cases)
        EXPECT_EQ(ViewerCoordinates::absolute(c.frame, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST_F(Commands, ThePointerIsClampedAndMovedInsideTheFrame) {
    const DisplayRect narrow{10, 20, 0.5, 0.25};
    EXPECT_EQ(ViewerCoordinates::clamped(kFrame, {5000, -30}), (DisplayPoint{1099, 200}));
    EXPECT_EQ(ViewerCoordinates::clamped(kFrame, {700, 500}), (DisplayPoint{700, 500}));
    EXPECT_EQ(ViewerCoordinates::clamped(narrow, {50, 50}), (DisplayPoint{10, 20}));
    EXPECT_EQ(ViewerCoordinates::moved(kFrame, {600, 450}, 3, -2), (DisplayPoint{603, 448}));
    EXPECT_EQ(ViewerCoordinates::moved(kFrame, {600, 450}, 1000, -1000), (DisplayPoint{1099, 200}));
    // A frame narrower than a point: the move lands on its maximum edge less one.
    EXPECT_EQ(ViewerCoordinates::moved(narrow, {10, 20}, 0, 0), (DisplayPoint{9.5, 19.25}));
}

TEST_F(Commands, PointerMovePostsAMoveOrADragAtTheMappedPoint) {
    struct Case {
        std::vector<std::string> held;
        Kind kind;
    };
    const std::vector<Case> cases{
        {{}, Kind::mouseMoved},
        {{"left"}, Kind::leftMouseDragged},
        {{"right"}, Kind::rightMouseDragged},
        {{"left", "right"}, Kind::leftMouseDragged},
        {{"middle"}, Kind::mouseMoved},
        {{"x1", "x2"}, Kind::mouseMoved},
    };
    for (const auto& c : cases) {
        reset();
        for (const auto& b : c.held)
            execute({{"type", "pointer"}, {"action", "down"}, {"button", b}, {"x", 0.1}, {"y", 0.1}});
        desktop->events->clearPosted();
        execute({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}});
        ASSERT_EQ(desktop->events->posted.size(), 1u);
        EXPECT_EQ(desktop->events->posted[0], InputEvent::mouse(c.kind, {600, 450}, 0)) << c.held.size();
    }
}

TEST_F(Commands, PointerButtonsPostTheirEventsOnceAndReleaseWithoutChecks) {
    struct Case {
        std::string button;
        Kind down, up;
        std::int32_t number;
    };
    const std::vector<Case> cases{
        {"left", Kind::leftMouseDown, Kind::leftMouseUp, 0},     {"right", Kind::rightMouseDown, Kind::rightMouseUp, 1},
        {"middle", Kind::otherMouseDown, Kind::otherMouseUp, 2}, {"x1", Kind::otherMouseDown, Kind::otherMouseUp, 3},
        {"x2", Kind::otherMouseDown, Kind::otherMouseUp, 4},
    };
    for (const auto& c : cases) {
        reset();
        nlohmann::json down{{"type", "pointer"}, {"action", "down"}, {"button", c.button}, {"x", 0}, {"y", 1}};
        nlohmann::json up = down;
        up["action"] = "up";
        execute(down);
        execute(down);
        EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::mouse(c.down, {100, 699}, c.number)}));

        desktop->stack->windows.reset();  // the release must not depend on the checks
        execute(up);
        execute(up);
        EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::mouse(c.down, {100, 699}, c.number),
                                                                    InputEvent::mouse(c.up, {100, 699}, c.number)}))
            << c.button;
        EXPECT_TRUE(released().empty()) << c.button;
    }
}

TEST_F(Commands, PointerFieldErrors) {
    struct Case {
        nlohmann::json command;
        std::string code;
        std::string detail;
    };
    const std::vector<Case> cases{
        {{{"type", "pointer"}, {"action", "click"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}},
         "INVALID_INPUT",
         "マウス操作が不正です。"},
        {{{"type", "pointer"}, {"action", "click"}, {"x", 0.5}, {"y", 0.5}}, "INVALID_CONTROL", "buttonが不正です。"},
        {{{"type", "pointer"}, {"action", "down"}, {"button", "x3"}, {"x", 0.5}, {"y", 0.5}},
         "UNSUPPORTED_BUTTON",
         "マウスボタンが不正です。"},
        {{{"type", "pointer"}, {"action", "move"}, {"x", 1.01}, {"y", 0.5}}, "INVALID_CONTROL", "xが不正です。"},
        {{{"type", "pointer"}, {"action", ""}, {"x", 0.5}, {"y", 0.5}}, "INVALID_CONTROL", "actionが不正です。"},
        {{{"type", "mouse"}, {"action", "move"}, {"dx", -1.5}, {"dy", 0}}, "INVALID_CONTROL", "dxが不正です。"},
        {{{"type", "mouse"}, {"action", "tap"}, {"button", "left"}}, "INVALID_INPUT", "マウス操作が不正です。"},
    };
    for (const auto& c : cases) {
        auto failure = executeFailure(c.command);
        EXPECT_EQ(failure.code(), c.code) << c.command.dump();
        EXPECT_EQ(failure.diagnosticDetail(), c.detail) << c.command.dump();
    }
    EXPECT_TRUE(desktop->events->posted.empty());
}

TEST_F(Commands, RelativeMovesKeepTheirFractionsAndStayInTheFrame) {
    desktop->events->cursor = DisplayPoint{600, 450};
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0005}, {"dy", 0}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{600, 450}));
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0005}, {"dy", 0}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{601, 450}));

    execute({{"type", "mouse"}, {"action", "move"}, {"dx", -0.0025}, {"dy", -0.003}});  // −2.5 and −1.5 points
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{599, 449}));
    // −0.5 kept on both axes: 1.2 points more move by none.
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0012}, {"dy", 0.0024}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{599, 449}));

    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 1}, {"dy", 1}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{1099, 699}));
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", -1}, {"dy", -1}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{100, 200}));
}

TEST_F(Commands, RelativeMovesFromAnUnreadableCursorStartAtTheOrigin) {
    desktop->events->cursor.reset();
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.01}, {"dy", 0.01}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{100, 200}));
}

TEST_F(Commands, ARefusedRelativeMoveHasSpentItsPoints) {
    desktop->events->cursor = DisplayPoint{600, 450};
    desktop->stack->windows.reset();
    executeFailure({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0015}, {"dy", 0}});
    EXPECT_TRUE(desktop->events->posted.empty());
    // One of the 1.5 points is gone, the half is kept.
    desktop->stack->windows = std::vector<WindowListRow>{targetRow()};
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0005}, {"dy", 0}});
    EXPECT_EQ(desktop->events->posted.back().location, (DisplayPoint{601, 450}));
}

TEST_F(Commands, MouseButtonsPressAtTheCursorClampedIntoTheFrame) {
    desktop->events->cursor = DisplayPoint{5000, -30};
    execute({{"type", "mouse"}, {"action", "down"}, {"button", "right"}});
    EXPECT_EQ(desktop->events->posted.back(), InputEvent::mouse(Kind::rightMouseDown, {1099, 200}, 1));
    desktop->events->cursor = DisplayPoint{700, 500};
    execute({{"type", "mouse"}, {"action", "up"}, {"button", "right"}});
    EXPECT_EQ(desktop->events->posted.back(), InputEvent::mouse(Kind::rightMouseUp, {700, 500}, 1));
}

// --- scrolling ------------------------------------------------------------------------------------

TEST_F(Commands, ScrollPostsWholeLinesAndKeepsTheRest) {
    struct Step {
        double deltaX, deltaY;
        std::optional<std::pair<std::int32_t, std::int32_t>> lines;  // wheel1 (vertical), wheel2
    };
    // Each step's lines depend on what the steps before it kept.
    const std::vector<Step> steps{
        {0, 119, std::nullopt},     {0, 1, std::pair{1, 0}},     {0, -130, std::pair{-1, 0}},
        {240, 10, std::pair{0, 2}}, {-359, 0, std::pair{0, -2}}, {100000, -100000, std::pair{-833, 832}},
    };
    for (const auto& s : steps) {
        desktop->events->clearPosted();
        execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", s.deltaX}, {"deltaY", s.deltaY}});
        ASSERT_FALSE(desktop->events->posted.empty());
        EXPECT_EQ(desktop->events->posted[0], InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0));
        if (s.lines) {
            ASSERT_EQ(desktop->events->posted.size(), 2u);
            EXPECT_EQ(desktop->events->posted[1], InputEvent::scrollLines(s.lines->first, s.lines->second));
        } else {
            EXPECT_EQ(desktop->events->posted.size(), 1u);
        }
    }
}

TEST_F(Commands, ARefusedScrollAccumulatesNothing) {
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 100}});
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
    executeFailure({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 100}});
    EXPECT_EQ(desktop->events->posted.size(), 1u);  // the first command's move only
    // 100 kept, not 200: 19 more make no line yet.
    desktop->stack->windows = std::vector<WindowListRow>{targetRow()};
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 19}});
    EXPECT_EQ(postedKinds(), (std::vector<Kind>{Kind::mouseMoved, Kind::mouseMoved}));
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 1}});
    EXPECT_EQ(desktop->events->posted.back(), InputEvent::scrollLines(1, 0));
}

TEST_F(Commands, ScrollRangeIsChecked) {
    auto failure = executeFailure({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 100001}});
    EXPECT_EQ(failure.code(), "INVALID_CONTROL");
    EXPECT_EQ(failure.diagnosticDetail(), "deltaYが不正です。");
}

// --- keys -----------------------------------------------------------------------------------------

TEST(KeyTable, NamesThePositionalLinuxKeyOfEveryViewerKey) {
    const std::vector<std::pair<std::string, int>> expected{
        {"KeyA", KEY_A},
        {"KeyS", KEY_S},
        {"KeyD", KEY_D},
        {"KeyF", KEY_F},
        {"KeyH", KEY_H},
        {"KeyG", KEY_G},
        {"KeyZ", KEY_Z},
        {"KeyX", KEY_X},
        {"KeyC", KEY_C},
        {"KeyV", KEY_V},
        {"KeyB", KEY_B},
        {"KeyQ", KEY_Q},
        {"KeyW", KEY_W},
        {"KeyE", KEY_E},
        {"KeyR", KEY_R},
        {"KeyY", KEY_Y},
        {"KeyT", KEY_T},
        {"Digit1", KEY_1},
        {"Digit2", KEY_2},
        {"Digit3", KEY_3},
        {"Digit4", KEY_4},
        {"Digit6", KEY_6},
        {"Digit5", KEY_5},
        {"Equal", KEY_EQUAL},
        {"Digit9", KEY_9},
        {"Digit7", KEY_7},
        {"Minus", KEY_MINUS},
        {"Digit8", KEY_8},
        {"Digit0", KEY_0},
        {"BracketRight", KEY_RIGHTBRACE},
        {"KeyO", KEY_O},
        {"KeyU", KEY_U},
        {"BracketLeft", KEY_LEFTBRACE},
        {"KeyI", KEY_I},
        {"KeyP", KEY_P},
        {"Enter", KEY_ENTER},
        {"KeyL", KEY_L},
        {"KeyJ", KEY_J},
        {"Quote", KEY_APOSTROPHE},
        {"KeyK", KEY_K},
        {"Semicolon", KEY_SEMICOLON},
        {"Backslash", KEY_BACKSLASH},
        {"Comma", KEY_COMMA},
        {"Slash", KEY_SLASH},
        {"KeyN", KEY_N},
        {"KeyM", KEY_M},
        {"Period", KEY_DOT},
        {"Tab", KEY_TAB},
        {"Space", KEY_SPACE},
        {"Backquote", KEY_GRAVE},
        {"Backspace", KEY_BACKSPACE},
        {"Escape", KEY_ESC},
        {"MetaRight", KEY_RIGHTMETA},
        {"MetaLeft", KEY_LEFTMETA},
        {"ShiftLeft", KEY_LEFTSHIFT},
        {"CapsLock", KEY_CAPSLOCK},
        {"AltLeft", KEY_LEFTALT},
        {"ControlLeft", KEY_LEFTCTRL},
        {"ShiftRight", KEY_RIGHTSHIFT},
        {"AltRight", KEY_RIGHTALT},
        {"ControlRight", KEY_RIGHTCTRL},
        {"F17", KEY_F17},
        {"NumpadDecimal", KEY_KPDOT},
        {"NumpadMultiply", KEY_KPASTERISK},
        {"NumpadAdd", KEY_KPPLUS},
        {"NumLock", KEY_NUMLOCK},
        {"NumpadDivide", KEY_KPSLASH},
        {"NumpadEnter", KEY_KPENTER},
        {"NumpadSubtract", KEY_KPMINUS},
        {"F18", KEY_F18},
        {"F19", KEY_F19},
        {"NumpadEqual", KEY_KPEQUAL},
        {"Numpad0", KEY_KP0},
        {"Numpad1", KEY_KP1},
        {"Numpad2", KEY_KP2},
        {"Numpad3", KEY_KP3},
        {"Numpad4", KEY_KP4},
        {"Numpad5", KEY_KP5},
        {"Numpad6", KEY_KP6},
        {"Numpad7", KEY_KP7},
        {"F20", KEY_F20},
        {"Numpad8", KEY_KP8},
        {"Numpad9", KEY_KP9},
        {"F5", KEY_F5},
        {"F6", KEY_F6},
        {"F7", KEY_F7},
        {"F3", KEY_F3},
        {"F8", KEY_F8},
        {"F9", KEY_F9},
        {"F11", KEY_F11},
        {"F13", KEY_F13},
        {"F16", KEY_F16},
        {"F14", KEY_F14},
        {"F10", KEY_F10},
        {"F12", KEY_F12},
        {"F15", KEY_F15},
        {"Insert", KEY_INSERT},
        {"Home", KEY_HOME},
        {"PageUp", KEY_PAGEUP},
        {"Delete", KEY_DELETE},
        {"F4", KEY_F4},
        {"End", KEY_END},
        {"F2", KEY_F2},
        {"PageDown", KEY_PAGEDOWN},
        {"F1", KEY_F1},
        {"ArrowLeft", KEY_LEFT},
        {"ArrowRight", KEY_RIGHT},
        {"ArrowDown", KEY_DOWN},
        {"ArrowUp", KEY_UP},
        {"IntlYen", KEY_YEN},
        {"KanaMode", KEY_KATAKANAHIRAGANA},
        {"Convert", KEY_HENKAN},
        {"NonConvert", KEY_MUHENKAN},
    };
    const auto& table = KeyTable::keyCodes();
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [name, code] : expected) EXPECT_EQ(KeyTable::code(name), code) << name;
    EXPECT_EQ(KeyTable::code("keya"), std::nullopt);
}

TEST_F(Commands, KeyDownPostsOncePerHoldAndChecksEveryTime) {
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    int readsAfterFirst = desktop->stack->windowListReads;
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    EXPECT_GT(desktop->stack->windowListReads, readsAfterFirst) << "the second press is checked too";
    EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::key(KEY_A, true)}));

    // Released even when the window is covered by now, and only once.
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "up"}});
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "up"}});
    EXPECT_EQ(desktop->events->posted,
              (std::vector<InputEvent>{InputEvent::key(KEY_A, true), InputEvent::key(KEY_A, false)}));
    EXPECT_TRUE(released().empty());
}

TEST_F(Commands, KeyUpOfAKeyNotHeldPostsNothingButCountsAsContact) {
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    clock.advance(1500ms);
    desktop->events->clearPosted();
    execute({{"type", "key"}, {"code", "Enter"}, {"action", "up"}});
    EXPECT_TRUE(desktop->events->posted.empty());
    clock.advance(1500ms);  // 3 s after the press, 1.5 s after the contact
    input->checkLease();
    EXPECT_TRUE(desktop->events->posted.empty()) << "the lease was refreshed";
}

TEST_F(Commands, KeyErrors) {
    struct Case {
        nlohmann::json command;
        std::string code;
        std::string detail;
    };
    const std::vector<Case> cases{
        {{{"type", "key"}, {"code", "IntlRo"}, {"action", "down"}},
         "UNSUPPORTED_KEY",
         "このキーはMacで操作できません: IntlRo"},
        {{{"type", "key"}, {"code", "ContextMenu"}, {"action", "up"}},
         "UNSUPPORTED_KEY",
         "このキーはMacで操作できません: ContextMenu"},
        {{{"type", "key"}, {"code", "KeyA"}, {"action", "press"}}, "INVALID_INPUT", "キー操作が不正です。"},
        {{{"type", "key"}, {"code", "KeyA"}}, "INVALID_CONTROL", "actionが不正です。"},
        {{{"type", "key"}, {"code", 30}, {"action", "down"}}, "INVALID_CONTROL", "codeが不正です。"},
    };
    for (const auto& c : cases) {
        auto failure = executeFailure(c.command);
        EXPECT_EQ(failure.code(), c.code) << c.command.dump();
        EXPECT_EQ(failure.diagnosticDetail(), c.detail) << c.command.dump();
    }
    EXPECT_TRUE(desktop->events->posted.empty());
}

// --- text -----------------------------------------------------------------------------------------

TEST_F(Commands, TextIsPostedWholeUpTo4096Utf16Units) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::string astral = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
    const std::string kana = "\xE3\x81\x82";        // one unit
    const std::vector<Case> cases{
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
        {std::string(4094, 'a') + astral, true},
        {std::string(4095, 'a') + astral, false},
        {[&] {
             std::string s;
             for (int i = 0; i < 4096; ++i) s += kana;
             return s;
         }(),
         true},
    };
    for (const auto& c : cases) {
        reset();
        nlohmann::json cmd{{"type", "text"}, {"text", c.text}};
        if (c.accepted) {
            execute(cmd);
            EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::typing(c.text)}));
            continue;
        }
        auto failure = executeFailure(cmd);
        EXPECT_EQ(failure.code(), "INVALID_INPUT");
        EXPECT_EQ(failure.diagnosticDetail(), "文字列が長すぎます。");
        EXPECT_EQ(desktop->stack->windowListReads, 0) << "refused before any check";
        EXPECT_TRUE(desktop->events->posted.empty());
    }
    auto empty = executeFailure({{"type", "text"}, {"text", ""}});
    EXPECT_EQ(empty.code(), "INVALID_CONTROL");
    EXPECT_EQ(empty.diagnosticDetail(), "textが不正です。");
}

// --- events that cannot be created ------------------------------------------------------------------

TEST_F(Commands, EventsThatCannotBeCreated) {
    struct Case {
        const char* name;
        Kind failing;
        nlohmann::json command;
        std::optional<std::string> detail;  // none: the command still succeeds
    };
    const std::vector<Case> cases{
        {"move",
         Kind::mouseMoved,
         {{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}},
         "マウスイベントを作成できませんでした。"},
        {"text", Kind::text, {{"type", "text"}, {"text", "hello"}}, "文字入力イベントを作成できませんでした。"},
        {"key down",
         Kind::keyDown,
         {{"type", "key"}, {"code", "KeyA"}, {"action", "down"}},
         "キーイベントを作成できませんでした。"},
        {"button down",
         Kind::leftMouseDown,
         {{"type", "pointer"}, {"action", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}},
         "マウスボタンイベントを作成できませんでした。"},
        {"scroll",
         Kind::scroll,
         {{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 240}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        reset();
        desktop->events->failingKinds = {c.failing};
        if (!c.detail) {
            EXPECT_NO_THROW(execute(c.command)) << c.name;
            continue;
        }
        auto failure = executeFailure(c.command);
        EXPECT_EQ(failure.code(), "INPUT_DENIED") << c.name;
        EXPECT_EQ(failure.diagnosticDetail(), *c.detail) << c.name;
        EXPECT_TRUE(released().empty()) << c.name << ": a press that was not posted is not held";
    }
}

TEST_F(Commands, APressThatCouldNotBePostedIsPostedByTheNextPress) {
    desktop->events->failingKinds = {Kind::keyDown};
    executeFailure({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    desktop->events->failingKinds.clear();
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::key(KEY_A, true)}));
}

// --- releasing ----------------------------------------------------------------------------------------

TEST_F(Commands, ReleaseAllLetsGoOfEverythingWhereThePointerIs) {
    execute({{"type", "key"}, {"code", "ShiftLeft"}, {"action", "down"}});
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    execute({{"type", "pointer"}, {"action", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}});
    execute({{"type", "pointer"}, {"action", "down"}, {"button", "x2"}, {"x", 0.5}, {"y", 0.5}});
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 50}, {"deltaY", 60}});
    desktop->events->cursor = DisplayPoint{3000, 3000};  // the local user moved the pointer away
    desktop->stack->windows.reset();
    desktop->events->clearPosted();

    input->releaseAll();
    EXPECT_EQ(postedKinds().size(), 4u);
    std::vector<InputEvent> keyUps(desktop->events->posted.begin(), desktop->events->posted.begin() + 2);
    EXPECT_THAT(keyUps,
                ::testing::UnorderedElementsAre(InputEvent::key(KEY_A, false), InputEvent::key(KEY_LEFTSHIFT, false)));
    std::vector<InputEvent> buttonUps(desktop->events->posted.begin() + 2, desktop->events->posted.end());
    EXPECT_THAT(buttonUps, ::testing::UnorderedElementsAre(InputEvent::mouse(Kind::leftMouseUp, {3000, 3000}, 0),
                                                           InputEvent::mouse(Kind::otherMouseUp, {3000, 3000}, 4)));
    EXPECT_TRUE(released().empty());
}

TEST_F(Commands, ReleaseAllWithNothingHeldStillClearsEveryCarry) {
    desktop->events->cursor = DisplayPoint{600, 450};
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0005}, {"dy", 0.001}});  // 0.5 points each
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 70}, {"deltaY", -70}});
    EXPECT_TRUE(released().empty());

    // Without the remainders the same amounts again make no whole point and no line.
    desktop->events->cursor = DisplayPoint{600, 450};
    execute({{"type", "mouse"}, {"action", "move"}, {"dx", 0.0005}, {"dy", 0.001}});
    execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 70}, {"deltaY", -70}});
    EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0),
                                                                InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0)}));
}

TEST_F(Commands, AFailedCommandLeavesHeldInputToTheCaller) {
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    clock.advance(500ms);
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
    auto failure = executeFailure({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}});
    EXPECT_TRUE(failure.invalidatesHeldInput());
    desktop->events->clearPosted();

    // Still held, and the failure was no contact: the lease runs out 2 s after the press.
    clock.advance(1500ms);
    input->checkLease();
    EXPECT_EQ(desktop->events->posted, std::vector<InputEvent>{InputEvent::key(KEY_A, false)});
}

// --- the lease --------------------------------------------------------------------------------------

TEST_F(Commands, LeaseRunsOutAtTwoSeconds) {
    struct Case {
        std::chrono::milliseconds age;
        bool released;
    };
    for (const auto& c : std::vector<Case>{{1999ms, false}, {2000ms, true}, {2001ms, true}}) {
        reset();
        execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
        clock.advance(c.age);
        desktop->events->clearPosted();
        input->checkLease();
        EXPECT_EQ(desktop->events->posted.empty(), !c.released) << c.age.count();
    }
    reset();
    clock.advance(std::chrono::hours(1));
    input->checkLease();
    EXPECT_TRUE(desktop->events->posted.empty());
}

TEST_F(Commands, HoldRefreshesTheLeaseWhileTheChecksPass) {
    execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
    execute({{"type", "pointer"}, {"action", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}});
    clock.advance(1900ms);
    desktop->events->clearPosted();
    input->hold();
    clock.advance(1999ms);
    input->checkLease();
    EXPECT_TRUE(desktop->events->posted.empty());
    EXPECT_TRUE(reported.empty());
    clock.advance(1ms);
    input->checkLease();
    EXPECT_EQ(postedKinds(), (std::vector<Kind>{Kind::keyUp, Kind::leftMouseUp}));
}

TEST_F(Commands, HoldWithNothingHeldChecksNothing) {
    clock.advance(1s);
    desktop->stack->windows.reset();
    input->hold();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(desktop->stack->windowListReads, 0);
    EXPECT_EQ(desktop->stack->frontmostReads, 0);
    EXPECT_TRUE(desktop->events->posted.empty());
}

TEST_F(Commands, HoldReleasesEverythingWhenACheckFails) {
    struct Case {
        const char* name;
        bool key, button;
        std::function<void(FakeDesktop&)> spoil;
        std::optional<InputRejection::Command> label;
    };
    const std::vector<Case> cases{
        {"keyboard focus lost", true, true,
         [](auto& d) {
             d.queries->focusedWindows[kPid] = {kOk, AccessibilityElement{50}};
         },
         InputRejection::Command::holdKeyboard},
        {"pointer covered", false, true, [](auto& d) { d.stack->windows = std::vector<WindowListRow>{cover(5, 1)}; },
         InputRejection::Command::holdPointer},
        {"pointer unreadable", true, true, [](auto& d) { d.events->cursor.reset(); }, std::nullopt},
        {"pointer left the window", false, true,
         [](auto& d) {
             d.events->cursor = DisplayPoint{5000, 5000};
         },
         InputRejection::Command::holdPointer},
    };
    for (const auto& c : cases) {
        reset();
        if (c.key) execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
        if (c.button) execute({{"type", "pointer"}, {"action", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}});
        clock.advance(1s);
        c.spoil(*desktop);
        desktop->events->clearPosted();
        EXPECT_NO_THROW(input->hold()) << c.name;
        std::vector<Kind> ups;
        if (c.key) ups.push_back(Kind::keyUp);
        if (c.button) ups.push_back(Kind::leftMouseUp);
        EXPECT_EQ(postedKinds(), ups) << c.name;
        EXPECT_TRUE(released().empty()) << c.name;
        if (c.label) {
            ASSERT_EQ(reported.size(), 1u) << c.name;
            EXPECT_EQ(reported[0].command, *c.label) << c.name;
            EXPECT_EQ(reported[0].id, std::nullopt) << c.name;
        } else {
            EXPECT_TRUE(reported.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace quillon::testing
