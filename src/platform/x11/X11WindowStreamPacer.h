#pragma once

#include <algorithm>
#include <chrono>

namespace quillon::platform {

// When a window stream may take its next picture, and which time the picture carries: at most
// one picture per frame interval, on slots one interval apart.
//
// A picture asked for before its slot waits for the slot and carries the slot's time, however
// late its queue wakes for it. Were the next slot counted from the moment the picture was
// actually taken, every late wake-up would push all later slots back, and content changing at
// the profile's own rate would drift behind the slots until two changes fell into one and a
// picture was lost. Only a picture taken half an interval or more after its slot (a queue held
// up by the encoder) starts the slots afresh from its own time, so that its time stays close
// to when it was taken.
//
// Not thread-safe: the stream's serial queue uses it.
class X11WindowStreamPacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit X11WindowStreamPacer(std::chrono::nanoseconds interval) : interval_(interval) {}

    // When a picture asked for at `now` may be taken.
    TimePoint due(TimePoint now) const { return std::max(now, next_); }

    // A picture due at `due` is taken at `now`; yields its time and moves on to the next slot.
    TimePoint take(TimePoint due, TimePoint now) {
        const TimePoint stamp = now - due < interval_ / 2 ? due : now;
        next_ = stamp + interval_;
        return stamp;
    }

private:
    std::chrono::nanoseconds interval_;
    TimePoint next_{};
};

}  // namespace quillon::platform
