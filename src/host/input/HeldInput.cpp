#include "host/input/HeldInput.h"

#include <cmath>

#include "host/core/HostFailure.h"

namespace quillon {

HeldInput::HeldInput(std::shared_ptr<EventPoster> events, runtime::MonotonicNow now)
    : events_(std::move(events)), lease_(std::move(now)) {}

void HeldInput::pressKey(std::string name, std::uint16_t code) {
    if (keys_.contains(name)) return;
    // Only a press that reached the input stream is held; otherwise a later press of the
    // same key would be taken for a repeat and swallowed.
    if (!events_->post(InputEvent::key(code, true)))
        throw HostFailure("INPUT_DENIED", "キーイベントを作成できませんでした。");
    keys_.emplace(std::move(name), code);
}

void HeldInput::releaseKey(std::string_view name) {
    auto held = keys_.find(name);
    if (held == keys_.end()) return;
    const std::uint16_t code = held->second;
    keys_.erase(held);
    events_->post(InputEvent::key(code, false));
}

void HeldInput::pressButton(const MouseButton& button, DisplayPoint at) {
    if (buttons_.contains(button.name)) return;
    // As with keys: a button is held only when its press was posted.
    if (!events_->post(button.event(true, at)))
        throw HostFailure("INPUT_DENIED", "マウスボタンイベントを作成できませんでした。");
    buttons_.emplace(button.name);
}

void HeldInput::releaseButton(const MouseButton& button, DisplayPoint at) {
    auto held = buttons_.find(button.name);
    if (held == buttons_.end()) return;
    buttons_.erase(held);
    events_->post(button.event(false, at));
}

InputEvent::Kind HeldInput::moveKind() const {
    if (buttons_.contains("left")) return InputEvent::Kind::leftMouseDragged;
    if (buttons_.contains("right")) return InputEvent::Kind::rightMouseDragged;
    return InputEvent::Kind::mouseMoved;
}

std::pair<std::int32_t, std::int32_t> HeldInput::takeScrollLines(double deltaX, double deltaY) {
    scrollX_ += deltaX;
    scrollY_ += deltaY;
    auto lx = static_cast<std::int32_t>(std::trunc(scrollX_ / kScrollUnitsPerLine));
    auto ly = static_cast<std::int32_t>(std::trunc(scrollY_ / kScrollUnitsPerLine));
    scrollX_ -= lx * kScrollUnitsPerLine;
    scrollY_ -= ly * kScrollUnitsPerLine;
    return {ly, lx};
}

std::pair<double, double> HeldInput::takeWholePoints(double dx, double dy) {
    relativeX_ += dx;
    double ix = std::trunc(relativeX_);
    relativeX_ -= ix;
    relativeY_ += dy;
    double iy = std::trunc(relativeY_);
    relativeY_ -= iy;
    return {ix, iy};
}

void HeldInput::releaseAll() {
    for (const auto& [name, code] : keys_) events_->post(InputEvent::key(code, false));
    keys_.clear();
    // Released where the pointer is: the release belongs to whatever took the press, and
    // moving the pointer back into the window first would drag the local user's pointer.
    for (const auto& name : buttons_) {
        if (const MouseButton* button = MouseButton::named(name)) events_->post(button->event(false, cursorOrOrigin()));
    }
    buttons_.clear();
    scrollX_ = scrollY_ = relativeX_ = relativeY_ = 0;
}

void HeldInput::checkLease() {
    if ((holdsKeys() || holdsButtons()) && lease_.expired()) releaseAll();
}

DisplayPoint HeldInput::cursorOrOrigin() const { return events_->cursorLocation().value_or(DisplayPoint{0, 0}); }

}  // namespace quillon
