/*
 * Creates a PulseAudio record stream tied to one sink input on a monitor source and forwards what
 * it captures. The constructor sets the sample format, registers two static callbacks with this
 * object as their user data, and connects. From then on, readable hands each peeked fragment to
 * the data hook. stateChanged reports the first bad state to the ended hook and wakes the loop.
 * The destructor unregisters both callbacks before disconnecting, so neither can reach a destroyed
 * object.
 */
#include "platform/pulse/MonitorStream.h"

#include <pulse/error.h>
#include <pulse/proplist.h>

#include "host/media/ProcessAudioNative.h"

namespace quillon::platform {

namespace {

using Error = ProcessAudioNative::Error;

// One frame is two floats, one per stereo channel: 8 bytes.
constexpr std::uint32_t kFrameBytes = 2 * sizeof(float);
// Fragments of 10 ms keep the delay from the sink to the encoder short.
constexpr std::uint32_t kFragmentsPerSecond = 100;

}  // namespace

MonitorStream::MonitorStream(PulseContext& context, std::uint32_t sinkInput, const std::string& monitorSource,
                             std::uint32_t rate, bool corked, const std::string& name, Hooks hooks)
    : context_(context), sinkInput_(sinkInput), hooks_(std::move(hooks)) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.c_str());
    stream_ = pa_stream_new_with_proplist(context.get(), name.c_str(), &spec, &map, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) throw Error(Error::Kind::failed, context.lastError());

    pa_stream_set_state_callback(stream_, &MonitorStream::stateChanged, this);
    pa_stream_set_read_callback(stream_, &MonitorStream::readable, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // Asks for reads in 10 ms pieces. At 44100 Hz that is 441 frames times 8, or 3528 bytes. The
    // fields set to -1 are left to the server.
    attributes.fragsize = rate / kFragmentsPerSecond * kFrameBytes;
    // The stream follows its sink input and never keeps a sink awake by itself.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (corked) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    // The monitor target is set before connecting, so the record stream hears only that sink
    // input. On failure the destructor will not run, so the callbacks are cleared here before the
    // stream is released.
    if (pa_stream_set_monitor_stream(stream_, sinkInput) < 0 ||
        pa_stream_connect_record(stream_, monitorSource.c_str(), &attributes, flags) < 0) {
        const auto status = context.lastError();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        throw Error(Error::Kind::failed, status);
    }
}

MonitorStream::~MonitorStream() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // Disconnecting applies only while the stream is creating or ready; a stream that has already
    // ended is just unreferenced.
    if (PA_STREAM_IS_GOOD(state())) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

// The callback gets the slot's address as user data, so the slot must outlive the operation.
pa_operation* MonitorStream::cork(bool corked, PulseContext::Success& slot) {
    return pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int success, void* data) { PulseContext::Success::answer(success, data); }, &slot);
}

void MonitorStream::readable(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<MonitorStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // A failed peek, or zero bytes because nothing is queued, ends the loop without a drop,
        // since there is no fragment to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A null pointer with a nonzero size marks a hole in the recording. Its length goes to the
        // hook as frames: 800 bytes are 100 missing frames.
        if (data == nullptr) {
            me->hooks_.data(me->sinkInput_, {}, bytes / kFrameBytes);
        } else {
            const auto* samples = static_cast<const float*>(data);
            // The span points into the server's buffer and is valid only until pa_stream_drop
            // below, so the hook must copy what it keeps. Its length counts floats, two per frame.
            me->hooks_.data(me->sinkInput_, std::span(samples, bytes / sizeof(float)), 0);
        }
        pa_stream_drop(stream);
    }
}

void MonitorStream::stateChanged(pa_stream*, void* self) {
    auto* me = static_cast<MonitorStream*>(self);
    // endReported_ limits the ended hook to a single call, even if stateChanged runs again after
    // the stream has left the good states.
    if (me->ended() && !me->endReported_) {
        me->endReported_ = true;
        me->hooks_.ended(me->sinkInput_);
    }
    // Every state change wakes the loop's waiters, so a thread waiting there can recheck
    // settled(), ready() or ended().
    me->context_.loop().signal();
}

}  // namespace quillon::platform
