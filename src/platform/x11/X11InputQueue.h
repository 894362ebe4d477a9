#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "host/core/DisplayPoint.h"
#include "platform/x11/X11CharacterTyper.h"
#include "platform/x11/X11InputAction.h"
#include "platform/x11/XTestDevice.h"

namespace quillon::platform {

// Posts input actions through XTEST strictly in the order they were pushed. Typed text may have
// to wait for spare keycodes to become free (X11CharacterTyper), so it is typed on a thread of
// the queue's own, and whatever is pushed after it waits its turn there: a key pressed after a
// text never overtakes the text. An action with nothing to wait behind is sent at once from
// the pushing thread. Pushing never waits for typing.
//
// push, pendingPointer and drain are safe from any thread. Destroying the queue sends what
// is still queued except text (so releases are not lost), restores the spare keycodes and
// joins the thread.
class X11InputQueue {
public:
    using Clock = X11CharacterTyper::Clock;

    // `reserved` keycodes are never bound for typing.
    X11InputQueue(std::shared_ptr<XTestDevice> device, X11CharacterTyper::Timing timing,
                  std::set<X11Keyboard::Keycode> reserved);
    ~X11InputQueue();
    X11InputQueue(const X11InputQueue&) = delete;
    X11InputQueue& operator=(const X11InputQueue&) = delete;

    void push(X11InputAction action);

    // Where the last pushed pointer action puts the pointer, while it waits to be sent; none
    // when every pointer action has been sent.
    std::optional<DisplayPoint> pendingPointer() const;

    // Waits until every action pushed before has been sent; false when `bound` passed first.
    bool sent(std::chrono::milliseconds bound);

    // The same, and then until the server has handled them.
    bool drain(std::chrono::milliseconds bound);

private:
    struct Queued {
        X11InputAction action;
        std::uint64_t pointerSequence = 0;  // 0: does not move the pointer
    };

    void run();
    void execute(const X11InputAction& action);
    // For the typer: waits until `until`, false when the queue is stopping.
    bool waitUntil(Clock::time_point until);

    std::shared_ptr<XTestDevice> device_;
    X11CharacterTyper typer_;  // used on the queue's thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::optional<DisplayPoint> pendingPointer_;
    std::uint64_t pointerSequence_ = 0;

    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace quillon::platform
