#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <pulse/stream.h>

#include "platform/pulse/PulseContext.h"

namespace quillon::platform {

// A record stream on a sink's monitor that hears only one sink input (one playback stream of
// an application), as float32 stereo at the rate asked for; the server converts whatever the
// stream plays. The server ends it when its sink input goes away or moves to another sink.
//
// Made, used and destroyed with the loop's lock held; its hooks run on the loop thread. It must
// not be destroyed from inside its own hooks.
class MonitorStream {
public:
    struct Hooks {
        // Samples as they arrive; a gap in the stream comes as no samples and `gapFrames` > 0.
        std::function<void(std::uint32_t sinkInput, std::span<const float> samples, std::size_t gapFrames)> data;
        // Once, when the server ended or failed the stream.
        std::function<void(std::uint32_t sinkInput)> ended;
    };

    // Throws ProcessAudioNative::Error when the stream cannot be made or connected.
    MonitorStream(PulseContext& context, std::uint32_t sinkInput, const std::string& monitorSource, std::uint32_t rate,
                  bool corked, const std::string& name, Hooks hooks);
    ~MonitorStream();
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    std::uint32_t sinkInput() const noexcept { return sinkInput_; }
    bool settled() const noexcept { return state() != PA_STREAM_CREATING && state() != PA_STREAM_UNCONNECTED; }
    bool ready() const noexcept { return state() == PA_STREAM_READY; }
    bool ended() const noexcept { return !PA_STREAM_IS_GOOD(state()); }

    // Starts corking or uncorking; the caller awaits the operation with the context.
    pa_operation* cork(bool corked, PulseContext::Success& slot);

private:
    pa_stream_state_t state() const noexcept { return pa_stream_get_state(stream_); }
    static void readable(pa_stream* stream, std::size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);

    PulseContext& context_;
    std::uint32_t sinkInput_;
    Hooks hooks_;
    pa_stream* stream_ = nullptr;
    bool endReported_ = false;
};

}  // namespace quillon::platform
