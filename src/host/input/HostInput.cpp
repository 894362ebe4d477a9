#include "host/input/HostInput.h"

#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/input/KeyboardFocusEvidence.h"
#include "host/session/ControlCommand.h"
#include "runtime/Log.h"
#include "runtime/Sleep.h"

namespace quillon {

namespace {

using Kind = InputEvent::Kind;
using Stage = InputRejection::Stage;

constexpr std::string_view kNoTarget = "操作対象がありません。";
constexpr std::string_view kNotInFront = "対象ウィンドウが前面にありません。";
constexpr std::string_view kCovered = "操作位置を別のウィンドウが覆っています。";
constexpr std::string_view kNoFocusedWindow = "選んだ窓にキーボードの入力先がありません。窓を選び直してください。";
constexpr std::string_view kNoFocusedElement = "キーボードの入力先を確認できませんでした。";
constexpr std::string_view kNotTrustedForSelection = "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。";

struct ButtonInfo {
    std::string_view name;
    std::int32_t number;
    Kind down;
    Kind up;
};

constexpr std::array<ButtonInfo, 5> kButtons{{
    {"left", 0, Kind::leftMouseDown, Kind::leftMouseUp},
    {"right", 1, Kind::rightMouseDown, Kind::rightMouseUp},
    {"middle", 2, Kind::otherMouseDown, Kind::otherMouseUp},
    {"x1", 3, Kind::otherMouseDown, Kind::otherMouseUp},
    {"x2", 4, Kind::otherMouseDown, Kind::otherMouseUp},
}};

const ButtonInfo* buttonNamed(std::string_view name) {
    for (const auto& b : kButtons)
        if (b.name == name) return &b;
    return nullptr;
}

// Length in UTF-16 code units of well-formed UTF-8 (the JSON reader has checked it): one
// unit per code point, two for those outside the Basic Multilingual Plane.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

const std::map<std::string, std::uint16_t, std::less<>>& HostInput::keyCodes() {
    // Linux input key codes (linux/input-event-codes.h): like the W3C names they name a key's
    // position, not its symbol, so the remote layout decides nothing here. An X server adds 8.
    static const std::map<std::string, std::uint16_t, std::less<>> table{
        {"KeyA", 30},
        {"KeyS", 31},
        {"KeyD", 32},
        {"KeyF", 33},
        {"KeyH", 35},
        {"KeyG", 34},
        {"KeyZ", 44},
        {"KeyX", 45},
        {"KeyC", 46},
        {"KeyV", 47},
        {"KeyB", 48},
        {"KeyQ", 16},
        {"KeyW", 17},
        {"KeyE", 18},
        {"KeyR", 19},
        {"KeyY", 21},
        {"KeyT", 20},
        {"Digit1", 2},
        {"Digit2", 3},
        {"Digit3", 4},
        {"Digit4", 5},
        {"Digit6", 7},
        {"Digit5", 6},
        {"Equal", 13},
        {"Digit9", 10},
        {"Digit7", 8},
        {"Minus", 12},
        {"Digit8", 9},
        {"Digit0", 11},
        {"BracketRight", 27},
        {"KeyO", 24},
        {"KeyU", 22},
        {"BracketLeft", 26},
        {"KeyI", 23},
        {"KeyP", 25},
        {"Enter", 28},
        {"KeyL", 38},
        {"KeyJ", 36},
        {"Quote", 40},
        {"KeyK", 37},
        {"Semicolon", 39},
        {"Backslash", 43},
        {"Comma", 51},
        {"Slash", 53},
        {"KeyN", 49},
        {"KeyM", 50},
        {"Period", 52},
        {"Tab", 15},
        {"Space", 57},
        {"Backquote", 41},
        {"Backspace", 14},
        {"Escape", 1},
        {"MetaRight", 126},
        {"MetaLeft", 125},
        {"ShiftLeft", 42},
        {"CapsLock", 58},
        {"AltLeft", 56},
        {"ControlLeft", 29},
        {"ShiftRight", 54},
        {"AltRight", 100},
        {"ControlRight", 97},
        {"F17", 187},
        {"NumpadDecimal", 83},
        {"NumpadMultiply", 55},
        {"NumpadAdd", 78},
        {"NumLock", 69},
        {"NumpadDivide", 98},
        {"NumpadEnter", 96},
        {"NumpadSubtract", 74},
        {"F18", 188},
        {"F19", 189},
        {"NumpadEqual", 117},
        {"Numpad0", 82},
        {"Numpad1", 79},
        {"Numpad2", 80},
        {"Numpad3", 81},
        {"Numpad4", 75},
        {"Numpad5", 76},
        {"Numpad6", 77},
        {"Numpad7", 71},
        {"F20", 190},
        {"Numpad8", 72},
        {"Numpad9", 73},
        {"F5", 63},
        {"F6", 64},
        {"F7", 65},
        {"F3", 61},
        {"F8", 66},
        {"F9", 67},
        {"F11", 87},
        {"F13", 183},
        {"F16", 186},
        {"F14", 184},
        {"F10", 68},
        {"F12", 88},
        {"F15", 185},
        {"Insert", 110},
        {"Home", 102},
        {"PageUp", 104},
        {"Delete", 111},
        {"F4", 62},
        {"End", 107},
        {"F2", 60},
        {"PageDown", 109},
        {"F1", 59},
        {"ArrowLeft", 105},
        {"ArrowRight", 106},
        {"ArrowDown", 108},
        {"ArrowUp", 103},
        {"IntlYen", 124},
        {"KanaMode", 93},
        {"Convert", 92},
        {"NonConvert", 94},
    };
    return table;
}

runtime::Sleeper HostInput::defaultSleeper() { return runtime::sleep; }

HostInput::HostInput(std::shared_ptr<HostInputSelectionSystem> selectionSystem, runtime::MonotonicNow now,
                     runtime::Sleeper sleep)
    : lease_(now), selectionSystem_(std::move(selectionSystem)), now_(std::move(now)), sleep_(std::move(sleep)) {}

// Coordinates ----------------------------------------------------------------------------------

DisplayPoint HostInput::absolutePoint(double x, double y) const {
    const DisplayRect& f = target_->frame;
    return {std::min(std::max(f.minX(), f.maxX() - 1), std::max(f.minX(), f.minX() + x * f.width)),
            std::min(std::max(f.minY(), f.maxY() - 1), std::max(f.minY(), f.minY() + y * f.height))};
}

DisplayPoint HostInput::clamped(DisplayPoint c) const {
    const DisplayRect& f = target_->frame;
    return {std::min(std::max(f.minX(), f.maxX() - 1), std::max(f.minX(), c.x)),
            std::min(std::max(f.minY(), f.maxY() - 1), std::max(f.minY(), c.y))};
}

DisplayPoint HostInput::cursorOrOrigin() { return selectionSystem_->cursorLocation().value_or(DisplayPoint{0, 0}); }

// Commands -------------------------------------------------------------------------------------

void HostInput::execute(const ControlCommand& command) {
    if (!target_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    if (!selectionSystem_->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", "アクセシビリティ許可がありません。");

    auto kind = InputRejection::commandNamed(command.type());
    if (!kind) kind = command.type() == "key" ? InputRejection::Command::keyDown : InputRejection::Command::other;
    rejectionCommand_ = RejectionLabel{*kind, command.id()};

    if (command.type() == "pointer")
        executePointer(command);
    else if (command.type() == "mouse")
        executeMouse(command);
    else if (command.type() == "scroll")
        executeScroll(command);
    else if (command.type() == "key")
        executeKey(command);
    else if (command.type() == "text")
        executeText(command);
    else
        throw HostFailure("UNSUPPORTED_INPUT", "対応していない操作です。");

    lease_.refresh();
}

void HostInput::executePointer(const ControlCommand& command) {
    std::string action = command.string("action");
    double x = command.number("x", 0, 1);
    double y = command.number("y", 0, 1);
    DisplayPoint point = absolutePoint(x, y);
    if (action == "move") {
        move(point);
        return;
    }
    std::string button = command.string("button");
    click(std::move(button), action == "down", point, action);
}

void HostInput::executeMouse(const ControlCommand& command) {
    std::string action = command.string("action");
    const DisplayRect& f = target_->frame;
    if (action == "move") {
        double dx = command.number("dx", -1, 1);
        double dy = command.number("dy", -1, 1);
        DisplayPoint cursor = cursorOrOrigin();
        // The carries keep the fractions of a point that fine movements add up to; they are
        // spent even when the move is refused, so a refusal never replays as a jump.
        relativeX_ += dx * f.width;
        double ix = std::trunc(relativeX_);
        relativeX_ -= ix;
        relativeY_ += dy * f.height;
        double iy = std::trunc(relativeY_);
        relativeY_ -= iy;
        move(DisplayPoint{std::min(f.maxX() - 1, std::max(f.minX(), cursor.x + ix)),
                          std::min(f.maxY() - 1, std::max(f.minY(), cursor.y + iy))});
        return;
    }
    std::string button = command.string("button");
    DisplayPoint at = clamped(cursorOrOrigin());
    click(std::move(button), action == "down", at, action);
}

void HostInput::executeScroll(const ControlCommand& command) {
    double x = command.number("x", 0, 1);
    double y = command.number("y", 0, 1);
    double deltaX = command.number("deltaX", -100000, 100000);
    double deltaY = command.number("deltaY", -100000, 100000);
    move(absolutePoint(x, y));

    scrollX_ += deltaX;
    scrollY_ += deltaY;
    auto lx = static_cast<std::int32_t>(std::trunc(scrollX_ / scrollUnitsPerLine));
    auto ly = static_cast<std::int32_t>(std::trunc(scrollY_ / scrollUnitsPerLine));
    scrollX_ -= lx * scrollUnitsPerLine;
    scrollY_ -= ly * scrollUnitsPerLine;
    if (lx != 0 || ly != 0) selectionSystem_->post(InputEvent::scrollLines(ly, lx));
}

void HostInput::executeKey(const ControlCommand& command) {
    std::string code = command.string("code");
    std::string action = command.string("action");
    auto entry = keyCodes().find(code);
    if (entry == keyCodes().end()) throw HostFailure("UNSUPPORTED_KEY", "このキーはMacで操作できません: " + code);
    std::uint16_t keyCode = entry->second;

    if (action == "up") {
        // A release needs no checks: it can only end what the host itself pressed.
        if (keys_.erase(code) > 0) selectionSystem_->post(InputEvent::key(keyCode, false));
        return;
    }
    if (action != "down") throw HostFailure("INVALID_INPUT", "キー操作が不正です。");

    verifyKeyboardTarget(true);
    if (keys_.contains(code)) return;
    // Only a press that reached the input stream is held; otherwise a later press of the
    // same key would be taken for a repeat and swallowed.
    if (!selectionSystem_->post(InputEvent::key(keyCode, true)))
        throw HostFailure("INPUT_DENIED", "キーイベントを作成できませんでした。");
    keys_.emplace(std::move(code), keyCode);
}

void HostInput::executeText(const ControlCommand& command) {
    std::string text = command.string("text");
    if (utf16Length(text) > maxTextUnits) throw HostFailure("INVALID_INPUT", "文字列が長すぎます。");
    verifyKeyboardTarget(true);
    if (!selectionSystem_->post(InputEvent::typing(std::move(text))))
        throw HostFailure("INPUT_DENIED", "文字入力イベントを作成できませんでした。");
}

void HostInput::move(DisplayPoint to) {
    verifyPointer(to);
    Kind kind = buttons_.contains("left")    ? Kind::leftMouseDragged
                : buttons_.contains("right") ? Kind::rightMouseDragged
                                             : Kind::mouseMoved;
    if (!selectionSystem_->post(InputEvent::mouse(kind, to, 0)))
        throw HostFailure("INPUT_DENIED", "マウスイベントを作成できませんでした。");
}

void HostInput::click(std::string button, bool down, DisplayPoint at, std::string_view action) {
    if (action != "down" && action != "up") throw HostFailure("INVALID_INPUT", "マウス操作が不正です。");
    if (!buttonNamed(button)) throw HostFailure("UNSUPPORTED_BUTTON", "マウスボタンが不正です。");
    if (down) {
        verifyPointer(at);
        if (buttons_.contains(button)) return;
        // As with keys: a button is held only when its press was posted.
        if (!postButton(button, true, at))
            throw HostFailure("INPUT_DENIED", "マウスボタンイベントを作成できませんでした。");
        buttons_.insert(std::move(button));
        return;
    }
    if (buttons_.erase(button) > 0) postButton(button, false, at);
}

bool HostInput::postButton(std::string_view name, bool down, DisplayPoint at) {
    const ButtonInfo* b = buttonNamed(name);
    if (!b) return false;
    return selectionSystem_->post(InputEvent::mouse(down ? b->down : b->up, at, b->number));
}

void HostInput::hold() {
    auto now = lease_.now();
    bool held = !keys_.empty() || !buttons_.empty();
    try {
        if (!keys_.empty()) {
            rejectionCommand_ = RejectionLabel{InputRejection::Command::holdKeyboard, std::nullopt};
            verifyKeyboardTarget(false);
        }
        if (!buttons_.empty()) {
            // Unlike a click, a hold cannot fall back to the screen's corner: it would check
            // the wrong place and keep the buttons held on a false proof.
            auto cursor = selectionSystem_->cursorLocation();
            if (!cursor) throw HostFailure("INPUT_DENIED", "マウス位置を確認できません。");
            rejectionCommand_ = RejectionLabel{InputRejection::Command::holdPointer, std::nullopt};
            verifyPointer(*cursor);
        }
    } catch (...) {
        releaseAll();
        return;
    }
    if (held) lease_.setLastContact(now);
}

void HostInput::checkLease() {
    if ((!keys_.empty() || !buttons_.empty()) && lease_.expired()) releaseAll();
}

void HostInput::releaseAll() {
    for (const auto& [name, code] : keys_) selectionSystem_->post(InputEvent::key(code, false));
    keys_.clear();
    // Released where the pointer is: the release belongs to whatever took the press, and
    // moving the pointer back into the window first would drag the local user's pointer.
    for (const auto& name : buttons_) postButton(name, false, cursorOrOrigin());
    buttons_.clear();
    scrollX_ = scrollY_ = relativeX_ = relativeY_ = 0;
}

// Target checks --------------------------------------------------------------------------------

InputRejection HostInput::rejection(Stage stage, std::string code) const {
    InputRejection r;
    r.stage = stage;
    r.code = std::move(code);
    r.command = rejectionCommand_.command;
    r.id = rejectionCommand_.id;
    return r;
}

void HostInput::refuse(InputRejection rejection, std::string detail) {
    std::string code = rejection.code;
    if (auto admitted = rejectionLimiter_.admit(rejection); admitted && recordRejection_) recordRejection_(*admitted);
    throw HostFailure(std::move(code), std::move(detail));
}

void HostInput::verifyPointer(DisplayPoint point) {
    focus(point);
    verifyAXPoint(point);
}

std::optional<WindowListRow> HostInput::frontNormalRow(DisplayPoint point, const std::vector<WindowListRow>& rows) {
    for (const auto& row : rows) {
        if (!row.bounds || !row.bounds->contains(point)) continue;
        if (!row.layer || *row.layer != 0) continue;
        // A fully transparent overlay does not hide what is under it.
        if (row.alpha && !(*row.alpha > 0)) continue;
        return row;
    }
    return std::nullopt;
}

void HostInput::focus(DisplayPoint point) {
    if (!target_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    if (!target_->frame.contains(point))
        refuse(rejection(Stage::pointOutsideFrame, "FOREGROUND_DENIED"), std::string(kNotInFront));

    auto front = selectionSystem_->frontmostPID();
    if (!front || *front != target_->pid) {
        auto r = rejection(Stage::frontNotTarget, "FOREGROUND_DENIED");
        r.frontmostMatches = false;
        refuse(std::move(r), std::string(kNotInFront));
    }

    auto rows = selectionSystem_->onScreenWindows();
    if (!rows) {
        auto r = rejection(Stage::windowListFailed, "WINDOW_OBSCURED");
        r.frontmostMatches = true;
        refuse(std::move(r), std::string(kCovered));
    }
    auto row = frontNormalRow(point, *rows);
    auto coverage = InputRejection::Coverage::of(row, target_->windowID, target_->pid);
    if (coverage && coverage->isTarget) return;

    auto r = rejection(row ? Stage::otherWindowOnTop : Stage::noNormalWindow, "WINDOW_OBSCURED");
    r.frontmostMatches = true;
    if (coverage) {
        r.coverSamePID = coverage->samePID;
        r.coverOpaque = coverage->opaque;
    }
    refuse(std::move(r), std::string(kCovered));
}

void HostInput::verifyAXPoint(DisplayPoint point) {
    if (!targetWindow_) throw HostFailure("WINDOW_UNAVAILABLE", "選択窓のAX要素がありません。");
    auto hit = selectionSystem_->elementAtPoint(point);
    if (hit.code != 0 || !hit.element) {
        auto r = rejection(Stage::axHitFailed, "WINDOW_UNAVAILABLE");
        r.axError = hit.code;
        r.frontmostMatches = true;
        refuse(std::move(r), "操作位置のAX窓を確認できませんでした。");
    }
    AccessibilityElement element = *hit.element;
    for (std::size_t examined = 1;; ++examined) {
        if (element == *targetWindow_) return;
        auto window = selectionSystem_->windowOf(element);
        if (window.code == 0 && window.element && *window.element == *targetWindow_) return;
        if (examined == maxAncestorWalk) break;
        auto parent = selectionSystem_->parentOf(element);
        if (parent.code != 0 || !parent.element) break;
        element = *parent.element;
    }
    auto r = rejection(Stage::axHitMismatch, "WINDOW_AMBIGUOUS");
    r.frontmostMatches = true;
    refuse(std::move(r), "操作位置のAX窓が選択映像と一致しません。");
}

void HostInput::verifyKeyboardTarget(bool requestingAccessibility) {
    if (!target_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    auto front = selectionSystem_->frontmostPID();
    if (!front || *front != target_->pid) {
        auto r = rejection(Stage::frontNotTarget, "FOREGROUND_DENIED");
        r.frontmostMatches = false;
        refuse(std::move(r), std::string(kNotInFront));
    }

    AccessibilityElement element = verifyKeyboardFocus(requestingAccessibility);

    auto frame = selectionSystem_->frame(element);
    std::optional<DisplayRect> visible;
    if (frame && frame->isFinite() && frame->width > 0 && frame->height > 0) {
        DisplayRect common = frame->intersection(target_->frame);
        if (!common.isEmpty()) visible = common;
    }
    if (!visible) {
        auto r = rejection(Stage::focusedElementFrame, "FOREGROUND_DENIED");
        r.frontmostMatches = true;
        refuse(std::move(r), "キーボードの入力先の位置を確認できませんでした。");
    }
    verifyPointer(visible->centre());
}

AccessibilityElement HostInput::verifyKeyboardFocus(bool requestingAccessibility) {
    if (!target_ || !targetWindow_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    const std::int32_t pid = target_->pid;

    auto focusedWindow = selectionSystem_->focusedWindow(pid);
    if (focusedWindow.code != 0 || !focusedWindow.element) {
        auto r = rejection(focusedWindow.code != 0 ? Stage::focusedWindowError : Stage::focusedWindowType,
                           "FOREGROUND_DENIED");
        r.axError = focusedWindow.code;
        r.frontmostMatches = true;
        refuse(std::move(r), std::string(kNoFocusedWindow));
    }
    bool windowMatches = *focusedWindow.element == *targetWindow_;

    auto focused = selectionSystem_->focusedElement(pid);
    if (focused.code != 0 || !focused.element) {
        auto r =
            rejection(focused.code != 0 ? Stage::focusedElementError : Stage::focusedElementType, "FOREGROUND_DENIED");
        r.axError = focused.code;
        r.frontmostMatches = true;
        r.windowMatches = windowMatches;
        std::string detail(kNoFocusedElement);
        // Some applications publish their focus only when asked; ask once per launch, and
        // tell the viewer to try again shortly.
        if (requestingAccessibility && focused.code == HostInputSelectionSystem::errorNoValue && windowMatches &&
            requestManualAccessibility(pid))
            detail = HostL10n::specialDetail;
        refuse(std::move(r), std::move(detail));
    }

    KeyboardFocusEvidence evidence{*targetWindow_, {}};
    AccessibilityElement element = *focused.element;
    for (;;) {
        evidence.path.push_back(element);
        if (element == *targetWindow_ || evidence.path.size() >= maxAncestorWalk) break;
        auto parent = selectionSystem_->parentOf(element);
        if (parent.code != 0 || !parent.element) break;
        element = *parent.element;
    }

    auto front = selectionSystem_->frontmostPID();
    bool frontMatches = front && *front == pid;
    bool pathContains = evidence.pathContains();
    if (frontMatches && windowMatches && pathContains) return *focused.element;

    auto r = rejection(Stage::focusPathMismatch, "FOREGROUND_DENIED");
    r.frontmostMatches = frontMatches;
    r.windowMatches = windowMatches;
    r.pathContains = pathContains;
    refuse(std::move(r), "キーボードの入力先が別の窓です。対象を選び直してください。");
}

bool HostInput::requestManualAccessibility(std::int32_t pid) {
    if (selectionSystem_->screenReaderEnabled()) return false;
    auto launch = selectionSystem_->launchStamp(pid);
    if (!launch) return false;
    if (!manualAccessibilityRequested_.insert(ProcessIdentity{pid, *launch}).second) return false;

    std::string_view outcome;
    switch (selectionSystem_->manualAccessibility(pid)) {
        case HostInputSelectionSystem::ManualAccessibility::unreachable: outcome = "write_failed"; break;
        case HostInputSelectionSystem::ManualAccessibility::notSettable: outcome = "not_settable"; break;
        case HostInputSelectionSystem::ManualAccessibility::settable: {
            // The pid may have been reused by another program since the launch was noted.
            auto again = selectionSystem_->launchStamp(pid);
            if (!again || *again != *launch)
                outcome = "identity_changed";
            else
                outcome = selectionSystem_->requestManualAccessibility(pid) == 0 ? "written" : "write_failed";
            break;
        }
    }
    runtime::log::get("Input")->info("manual accessibility request result={}", outcome);
    return outcome == "written";
}

// Selection ------------------------------------------------------------------------------------

AccessibilityElement HostInput::window(const Target& target) {
    auto lookup = selectionSystem_->window(target.pid, target.title, target.frame);
    using Status = HostInputSelectionSystem::WindowLookup::Status;
    if (lookup.status == Status::found && lookup.window) return *lookup.window;
    if (lookup.status == Status::ambiguous)
        throw HostFailure("WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。");
    throw HostFailure("WINDOW_UNAVAILABLE", "対象アプリの窓を確認できませんでした。");
}

runtime::Awaitable<bool> HostInput::activate(std::int32_t pid) {
    auto front = selectionSystem_->frontmostPID();
    if (front && *front == pid) co_return true;
    if (!selectionSystem_->activateApplication(pid)) co_return false;
    auto deadline = now_() + activationWait;
    for (;;) {
        front = selectionSystem_->frontmostPID();
        if (front && *front == pid) break;
        if (now_() >= deadline) break;
        co_await sleep_(pollInterval);
    }
    front = selectionSystem_->frontmostPID();
    co_return front == pid;
}

runtime::Awaitable<AccessibilityElement> HostInput::raise(Target target) {
    bool frontmost = co_await activate(target.pid);
    if (!frontmost) throw HostFailure("FOREGROUND_DENIED", "対象アプリを前面にできませんでした。");
    AccessibilityElement found = window(target);
    if (selectionSystem_->minimized(found) && selectionSystem_->restore(found) != 0)
        throw HostFailure("WINDOW_MINIMIZED", "最小化された窓を復元できませんでした。");
    std::int32_t raised = selectionSystem_->raise(found);
    if (raised != 0 && raised != HostInputSelectionSystem::errorAttributeUnsupported)
        throw HostFailure("FOREGROUND_DENIED", "対象ウィンドウを前面にできませんでした。");
    co_return found;
}

runtime::Awaitable<void> HostInput::select(Target target) {
    releaseAll();
    if (!selectionSystem_->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", std::string(kNotTrustedForSelection));

    AccessibilityElement found = co_await raise(target);
    target_ = target;
    targetWindow_ = found;

    rejectionCommand_ = RejectionLabel{InputRejection::Command::select, std::nullopt};
    DisplayPoint centre = target.frame.centre();
    auto deadline = now_() + cursorWait;
    std::optional<HostFailure> failure;
    for (;;) {
        failure.reset();
        try {
            move(centre);
        } catch (const HostFailure& f) {
            failure = f;
        }
        if (!failure) co_return;
        // A covered centre may clear (a closing menu, a notification sliding away).
        if (failure->code() != "WINDOW_OBSCURED" || now_() >= deadline) break;
        co_await sleep_(pollInterval);
    }
    if (failure->invalidatesHeldInput()) {
        // The window is selected all the same; the pointer stays where it was.
        runtime::log::get("Input")->error("selection cursor skipped: {}", failure->code());
        co_return;
    }
    throw *failure;
}

AccessibilityElement HostInput::validatedRecoveryWindow(const Target& target) {
    if (!selectionSystem_->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", std::string(kNotTrustedForSelection));
    AccessibilityElement found = window(target);
    if (selectionSystem_->minimized(found)) throw HostFailure("WINDOW_MINIMIZED", "元のウィンドウが最小化されました。");
    return found;
}

}  // namespace quillon
