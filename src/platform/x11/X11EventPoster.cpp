/*
 * Turns input events into XTEST actions and hands them to an input queue with its own thread; the
 * key map converts the event's key codes to X keycodes and supplies the table keycodes given to
 * the queue.
 */
#include "platform/x11/X11EventPoster.h"

#include <utility>

#include "platform/x11/X11InputAction.h"

namespace quillon::platform {

// Members initialise in declaration order, so keyMap_ exists when its table keycodes are handed to
// queue_.
X11EventPoster::X11EventPoster(std::shared_ptr<XcbConnection> connection, Options options)
    : device_(std::make_shared<XTestDevice>(connection)),
      keyMap_(*connection),
      queue_(device_, options.typing, keyMap_.tableKeycodes()) {}

bool X11EventPoster::trusted() { return device_->available(); }

bool X11EventPoster::post(InputEvent event) {
    if (!device_->available()) return false;
    // Translation runs on the calling thread; an event that cannot be translated is refused whole,
    // before any of its actions is queued.
    const auto actions =
        X11InputAction::of(event, [this](std::uint16_t code) { return keyMap_.keycode(code); });
    if (!actions) return false;
    for (const auto& action : *actions) queue_.push(action);
    return true;
}

std::optional<DisplayPoint> X11EventPoster::cursorLocation() {
    if (auto pending = queue_.pendingPointer()) return pending;
    return device_->pointer();
}

}  // namespace quillon::platform
