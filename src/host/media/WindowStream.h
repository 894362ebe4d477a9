#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/media/VideoFrame.h"
#include "runtime/Asio.h"

namespace quillon {

// The platform's stream of one window's pictures, as the window capture drives it: created
// for a window with a configuration and a delegate, given the output that receives frames on
// a serial queue, started, and stopped. The Linux layer sits in platform/x11; tests drive the
// capture with their own.
class WindowStream {
public:
    struct Configuration {
        std::int64_t width = 0;  // the picture size the encoder makes
        std::int64_t height = 0;
        std::int64_t fps = 0;  // frames arrive at most this often
        int queueDepth = 3;    // frames the stream may hold back at most
        bool showsCursor = false;
        bool capturesAudio = false;
    };

    // Receives what the stream produces. The stream keeps its output while it runs and its
    // delegate only weakly.
    class Output {
    public:
        virtual ~Output() = default;
        // One picture (or a notice without an image), on the serial queue given with the
        // output; the pixels are valid only during the call.
        virtual void didOutputFrame(const VideoFrame& frame) = 0;
        // The stream stopped by itself; `description` says why. On a platform thread.
        virtual void didStop(const std::string& description) = 0;
    };

    virtual ~WindowStream() = default;

    // Frames go to `output` on `sampleQueue`, which must be serial. Throws WindowStreamError.
    virtual void addOutput(std::shared_ptr<Output> output, runtime::Executor sampleQueue) = 0;

    // Throw WindowStreamError; stopping a stream that stopped by itself throws it with
    // Kind::alreadyStopped.
    virtual runtime::Awaitable<void> startCapture() = 0;
    virtual runtime::Awaitable<void> stopCapture() = 0;

    // Delivers a picture soon even when the window has not changed since the last one: a
    // forced keyframe needs a frame to become one.
    virtual void requestFrame() = 0;
};

}  // namespace quillon
