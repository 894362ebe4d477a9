/*
 * Creates and starts libpulse's threaded main loop on a named thread, and stops and frees it on
 * destruction; a loop that cannot start is freed before the constructor throws.
 */
#include "platform/pulse/PulseMainLoop.h"

#include <stdexcept>

namespace quillon::platform {

PulseMainLoop::PulseMainLoop() : loop_(pa_threaded_mainloop_new()) {
    if (loop_ == nullptr) throw std::runtime_error("cannot create the sound-server loop");
    pa_threaded_mainloop_set_name(loop_, "quillon-pulse");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("cannot start the sound-server loop");
    }
}

PulseMainLoop::~PulseMainLoop() {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

}  // namespace quillon::platform
