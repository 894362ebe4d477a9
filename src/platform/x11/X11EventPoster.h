#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "host/input/EventPoster.h"
#include "platform/x11/X11CharacterTyper.h"
#include "platform/x11/X11InputQueue.h"
#include "platform/x11/X11KeyMap.h"
#include "platform/x11/XTestDevice.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// The desktop's input stream on X11: events become XTEST requests (X11InputAction), posted in
// order by an input queue of their own, so the main thread never waits for typing. The host
// may post when the server offers XTEST and the connection works. The pointer is where the
// server says, or where the last queued pointer event will put it, so a relative move right
// after another one starts from where the first one goes.
//
// Called on the main thread; post() never blocks.
class X11EventPoster : public EventPoster {
public:
    struct Options {
        X11CharacterTyper::Timing typing;
    };

    explicit X11EventPoster(std::shared_ptr<XcbConnection> connection, Options options);
    explicit X11EventPoster(std::shared_ptr<XcbConnection> connection)
        : X11EventPoster(std::move(connection), Options{}) {}

    bool trusted() override;
    bool post(InputEvent event) override;
    std::optional<DisplayPoint> cursorLocation() override;

    // Waits until everything posted before has been sent to the server, or (drain) until the
    // server has handled it as well; false when `bound` passed first.
    bool sent(std::chrono::milliseconds bound) { return queue_.sent(bound); }
    bool drain(std::chrono::milliseconds bound) { return queue_.drain(bound); }

    const X11KeyMap& keyMap() const { return keyMap_; }

private:
    std::shared_ptr<XTestDevice> device_;
    X11KeyMap keyMap_;
    X11InputQueue queue_;  // last: its thread stops before the rest goes
};

}  // namespace quillon::platform
