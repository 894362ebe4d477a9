#include "host/input/HostInput.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/input/KeyTable.h"
#include "host/input/MouseButton.h"
#include "host/input/ViewerCoordinates.h"
#include "host/session/ControlCommand.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"
#include "runtime/PollUntil.h"
#include "runtime/Sleep.h"
#include "runtime/Text.h"

namespace quillon {

namespace {

constexpr std::string_view kNoTarget = "操作対象がありません。";
constexpr std::string_view kNotTrustedForSelection = "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。";

}  // namespace

runtime::Sleeper HostInput::defaultSleeper() { return runtime::sleep; }

HostInput::HostInput(HostInputSelectionSystem system, runtime::MonotonicNow now, runtime::Sleeper sleep)
    : system_(std::move(system)),
      now_(std::move(now)),
      sleep_(std::move(sleep)),
      held_(system_.events, now_),
      proof_(system_.stack, system_.queries, system_.focusPublication),
      raising_(system_.stack, system_.queries, system_.activation, now_, sleep_) {
    if (!system_.stack || !system_.queries || !system_.activation || !system_.focusPublication || !system_.events)
        throw std::invalid_argument("HostInput needs every seam of the selection system");
}

DisplayPoint HostInput::cursorOrOrigin() { return system_.events->cursorLocation().value_or(DisplayPoint{0, 0}); }

// Commands -------------------------------------------------------------------------------------

void HostInput::execute(const ControlCommand& command) {
    if (!target()) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    if (!system_.events->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", "アクセシビリティ許可がありません。");

    proof_.label({InputRejection::commandOfType(command.type()), command.id()});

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

    held_.lease().refresh();
}

void HostInput::executePointer(const ControlCommand& command) {
    std::string action = command.string("action");
    double x = command.number("x", 0, 1);
    double y = command.number("y", 0, 1);
    DisplayPoint point = ViewerCoordinates::absolute(target()->frame, x, y);
    if (action == "move") {
        move(point);
        return;
    }
    std::string button = command.string("button");
    click(std::move(button), action == "down", point, action);
}

void HostInput::executeMouse(const ControlCommand& command) {
    std::string action = command.string("action");
    const DisplayRect& frame = target()->frame;
    if (action == "move") {
        double dx = command.number("dx", -1, 1);
        double dy = command.number("dy", -1, 1);
        DisplayPoint cursor = cursorOrOrigin();
        // The carries keep the fractions of a point that fine movements add up to; they are
        // spent even when the move is refused, so a refusal never replays as a jump.
        auto [ix, iy] = held_.takeWholePoints(dx * frame.width, dy * frame.height);
        move(ViewerCoordinates::moved(frame, cursor, ix, iy));
        return;
    }
    std::string button = command.string("button");
    DisplayPoint at = ViewerCoordinates::clamped(frame, cursorOrOrigin());
    click(std::move(button), action == "down", at, action);
}

void HostInput::executeScroll(const ControlCommand& command) {
    double x = command.number("x", 0, 1);
    double y = command.number("y", 0, 1);
    double deltaX = command.number("deltaX", -100000, 100000);
    double deltaY = command.number("deltaY", -100000, 100000);
    move(ViewerCoordinates::absolute(target()->frame, x, y));

    auto [vertical, horizontal] = held_.takeScrollLines(deltaX, deltaY);
    // A scroll event that cannot be created is dropped; the command still succeeds.
    if (vertical != 0 || horizontal != 0) system_.events->post(InputEvent::scrollLines(vertical, horizontal));
}

void HostInput::executeKey(const ControlCommand& command) {
    std::string code = command.string("code");
    std::string action = command.string("action");
    auto keyCode = KeyTable::code(code);
    if (!keyCode) throw HostFailure("UNSUPPORTED_KEY", "このキーはMacで操作できません: " + code);

    if (action == "up") {
        // A release needs no checks: it can only end what the host itself pressed.
        held_.releaseKey(code);
        return;
    }
    if (action != "down") throw HostFailure("INVALID_INPUT", "キー操作が不正です。");
    proof_.verifyKeyboardTarget(true);
    held_.pressKey(std::move(code), *keyCode);
}

void HostInput::executeText(const ControlCommand& command) {
    std::string text = command.string("text");
    if (runtime::text::utf16Length(text) > kMaxTextUnits) throw HostFailure("INVALID_INPUT", "文字列が長すぎます。");
    proof_.verifyKeyboardTarget(true);
    if (!system_.events->post(InputEvent::typing(std::move(text))))
        throw HostFailure("INPUT_DENIED", "文字入力イベントを作成できませんでした。");
}

void HostInput::move(DisplayPoint to) {
    proof_.verifyPointer(to);
    if (!system_.events->post(InputEvent::mouse(held_.moveKind(), to, 0)))
        throw HostFailure("INPUT_DENIED", "マウスイベントを作成できませんでした。");
}

void HostInput::click(std::string button, bool down, DisplayPoint at, std::string_view action) {
    if (action != "down" && action != "up") throw HostFailure("INVALID_INPUT", "マウス操作が不正です。");
    const MouseButton* named = MouseButton::named(button);
    if (!named) throw HostFailure("UNSUPPORTED_BUTTON", "マウスボタンが不正です。");
    if (down) {
        proof_.verifyPointer(at);
        held_.pressButton(*named, at);
        return;
    }
    held_.releaseButton(*named, at);
}

void HostInput::hold() {
    auto now = held_.lease().now();
    const bool held = held_.holdsKeys() || held_.holdsButtons();
    try {
        if (held_.holdsKeys()) {
            proof_.label({InputRejection::Command::holdKeyboard, std::nullopt});
            proof_.verifyKeyboardTarget(false);
        }
        if (held_.holdsButtons()) {
            // Unlike a click, a hold cannot fall back to the screen's corner: it would check
            // the wrong place and keep the buttons held on a false proof.
            auto cursor = system_.events->cursorLocation();
            if (!cursor) throw HostFailure("INPUT_DENIED", "マウス位置を確認できません。");
            proof_.label({InputRejection::Command::holdPointer, std::nullopt});
            proof_.verifyPointer(*cursor);
        }
    } catch (...) {
        releaseAll();
        return;
    }
    if (held) held_.lease().setLastContact(now);
}

void HostInput::checkLease() { held_.checkLease(); }

void HostInput::releaseAll() { held_.releaseAll(); }

// Selection ------------------------------------------------------------------------------------

runtime::Awaitable<void> HostInput::select(Target target) {
    releaseAll();
    if (!system_.events->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", std::string(kNotTrustedForSelection));

    AccessibilityElement found = co_await raising_.raise(target);
    proof_.setTarget(target);
    proof_.setTargetWindow(found);

    proof_.label({InputRejection::Command::select, std::nullopt});
    const DisplayPoint centre = target.frame.centre();
    std::optional<HostFailure> failure;
    // A covered centre may clear (a closing menu, a notification sliding away); any other
    // refusal ends the wait.
    std::function<bool()> settled = [this, centre, &failure] {
        failure.reset();
        try {
            move(centre);
            return true;
        } catch (const HostFailure& f) {
            failure = f;
            return f.code() != "WINDOW_OBSCURED";
        }
    };
    co_await runtime::pollUntil(settled, kCursorWait, WindowRaising::kPollInterval, now_, sleep_);
    if (!failure) co_return;
    if (failure->invalidatesHeldInput()) {
        // The window is selected all the same; the pointer stays where it was.
        runtime::log::get("Input")->error("selection cursor skipped: {}", failure->code());
        co_return;
    }
    throw *failure;
}

AccessibilityElement HostInput::validatedRecoveryWindow(const Target& target) {
    if (!system_.events->trusted()) throw HostFailure("ACCESSIBILITY_REQUIRED", std::string(kNotTrustedForSelection));
    AccessibilityElement found = raising_.window(target);
    if (raising_.minimized(found)) throw HostFailure("WINDOW_MINIMIZED", "元のウィンドウが最小化されました。");
    return found;
}

}  // namespace quillon
