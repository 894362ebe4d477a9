/*
 * Posts XTEST input on one worker thread of its own, in push order; push sends an action straight
 * from the caller's thread when nothing is queued or running. The queue, busy_, stopping_,
 * pendingPointer_ and pointerSequence_ are all guarded by mutex_, and changed_ is notified after
 * each change so that sent, waitUntil and the worker all see it. busy_ marks a thread that is
 * executing outside the lock, so a direct push cannot overtake the worker and sent cannot return
 * early. While idle, the worker also has the typer give the spare keycodes back once their restore
 * time comes.
 */
#include "platform/x11/X11InputQueue.h"

#include <utility>

#include "runtime/Log.h"

namespace quillon::platform {

// thread_ is declared last, so the worker starts only after device_ and typer_ are built; the
// typer is given *device_, which device_ keeps alive as long as the queue.
X11InputQueue::X11InputQueue(std::shared_ptr<XTestDevice> device, X11CharacterTyper::Timing timing,
                             std::set<X11Keyboard::Keycode> reserved)
    : device_(std::move(device)),
      typer_(*device_, timing, [] { return Clock::now(); }, std::move(reserved)),
      thread_([this] { run(); }) {}

X11InputQueue::~X11InputQueue() {
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ under the lock and then notifying wakes the worker from every one of
        // its waits and makes a typer wait in waitUntil return false; join then waits while the
        // worker sends what is left, restores the keycodes and flushes.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void X11InputQueue::push(X11InputAction action) {
    {
        std::unique_lock lock(mutex_);
        // Text never takes this path, since typing may wait for keycodes and pushing must not; a
        // direct send does not touch pendingPointer_ because the pointer has already moved when
        // push returns.
        if (queue_.empty() && !busy_ && !stopping_ && action.kind != X11InputAction::Kind::text) {
            // Nothing to wait behind: sent from the caller's thread, which saves two thread
            // switches on every pointer move. `busy_` keeps later actions behind this one.
            busy_ = true;
            lock.unlock();
            execute(action);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            return;
        }
        Queued queued{std::move(action), 0};
        if (queued.action.movesPointer()) {
            // Each queued pointer action gets a new number, and only the latest one clears
            // pendingPointer_: with moves 5 and 6 queued, sending 5 leaves the point of 6 pending
            // and sending 6 clears it.
            queued.pointerSequence = ++pointerSequence_;
            pendingPointer_ = DisplayPoint{double(queued.action.x), double(queued.action.y)};
        }
        queue_.push_back(std::move(queued));
    }
    changed_.notify_all();
}

std::optional<DisplayPoint> X11InputQueue::pendingPointer() const {
    std::lock_guard lock(mutex_);
    return pendingPointer_;
}

bool X11InputQueue::sent(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on every notify; both the worker and a direct push notify
    // after clearing busy_.
    return changed_.wait_for(lock, bound, [this] { return queue_.empty() && !busy_; });
}

bool X11InputQueue::drain(std::chrono::milliseconds bound) {
    if (!sent(bound)) return false;
    // Only after everything is sent and flushed does the round trip wait for the server to handle
    // it.
    device_->roundTrip();
    return true;
}

bool X11InputQueue::waitUntil(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    // Called by the typer between steps on the worker thread; a stop ends the wait early so that
    // typing can give up.
    changed_.wait_until(lock, until, [this] { return stopping_; });
    return !stopping_;
}

void X11InputQueue::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            if (stopping_) break;
            // Spare keycodes go back once typing has rested; new work comes first.
            if (const auto due = typer_.restoreDue()) {
                changed_.wait_until(lock, *due, [this] { return stopping_ || !queue_.empty(); });
                // Restores only when the due time passed with nothing queued and no direct push
                // running; otherwise the loop starts over and new work goes first.
                if (queue_.empty() && !busy_ && !stopping_ && Clock::now() >= *due) {
                    busy_ = true;
                    lock.unlock();
                    typer_.restore();
                    lock.lock();
                    busy_ = false;
                    changed_.notify_all();
                }
            } else {
                changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            }
            continue;
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        // Text still queued at the end is dropped: nobody waits for it any more, and typing
        // could take long; everything else (releases above all) still goes out.
        const bool skip = stopping_ && next.action.kind == X11InputAction::Kind::text;
        busy_ = true;
        lock.unlock();
        if (!skip) execute(next.action);
        lock.lock();
        busy_ = false;
        // A mismatch means a later pointer action is still queued, so its point stays pending.
        if (next.pointerSequence != 0 && next.pointerSequence == pointerSequence_) pendingPointer_.reset();
        changed_.notify_all();
    }
    // The queue is empty here, so the keycodes are restored and everything flushed before the
    // thread ends.
    lock.unlock();
    typer_.restore();
    device_->flush();
}

void X11InputQueue::execute(const X11InputAction& action) {
    switch (action.kind) {
        case X11InputAction::Kind::motion: device_->motion(action.x, action.y); break;
        case X11InputAction::Kind::button:
            // A button event happens where the pointer is; the host's events carry a place.
            device_->motion(action.x, action.y);
            device_->button(action.detail, action.down);
            break;
        case X11InputAction::Kind::key: device_->press(action.detail, action.down); break;
        case X11InputAction::Kind::wheel:
            // Each click is a full press and release of the wheel button: 3 clicks send six button
            // events.
            for (std::uint32_t i = 0; i < action.clicks; ++i) {
                device_->button(action.detail, true);
                device_->button(action.detail, false);
            }
            break;
        case X11InputAction::Kind::text:
            // type only ever runs on the worker thread, because text always goes through the
            // queue.
            if (!typer_.type(action.keysyms, [this](Clock::time_point until) { return waitUntil(until); })) {
                runtime::log::get("Input")->error("text input stopped: no spare keycode or shutting down");
            }
            break;
    }
    // Every action is flushed on its own, so it reaches the server without waiting for the next
    // push.
    device_->flush();
}

}  // namespace quillon::platform
