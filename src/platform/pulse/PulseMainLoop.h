#pragma once

#include <pulse/thread-mainloop.h>

namespace quillon::platform {

// libpulse's threaded main loop: one thread of its own that runs every callback of the
// connections made on it, each with the loop's lock held. The composition root owns one and
// shares it between the sound-server users.
//
// Rules of the loop: code outside the loop thread takes the lock (Lock) around every libpulse
// call and may wait for a signal only while holding it once; code on the loop thread (any
// callback) already holds it and must never take it or wait.
class PulseMainLoop {
public:
    // Throws std::runtime_error when the loop cannot be made or started.
    PulseMainLoop();
    ~PulseMainLoop();
    PulseMainLoop(const PulseMainLoop&) = delete;
    PulseMainLoop& operator=(const PulseMainLoop&) = delete;

    pa_threaded_mainloop* get() const noexcept { return loop_; }
    pa_mainloop_api* api() const noexcept { return pa_threaded_mainloop_get_api(loop_); }
    bool inLoopThread() const noexcept { return pa_threaded_mainloop_in_thread(loop_) != 0; }

    // Wakes every waiter; they check what they wait for again.
    void signal() const noexcept { pa_threaded_mainloop_signal(loop_, 0); }
    // Lock held: releases it until the next signal.
    void wait() const noexcept { pa_threaded_mainloop_wait(loop_); }

    class Lock {
    public:
        explicit Lock(const PulseMainLoop& loop) : loop_(loop.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    pa_threaded_mainloop* loop_ = nullptr;
};

}  // namespace quillon::platform
