#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include "platform/pulse/PulseMainLoop.h"

namespace quillon::platform {

// One connection to the sound server on the shared loop, with the queries the audio capture
// needs. Every wait is bounded: a server that stops answering costs at most `bound` per call,
// and one that goes away ends every wait at once.
//
// Everything here runs with the loop's lock held: the synchronous calls from other threads (the
// caller takes the lock), the asynchronous ones and the hooks on the loop thread. The
// synchronous calls must not be made on the loop thread.
class PulseContext {
public:
    struct SinkInput {
        std::uint32_t index = 0;
        std::uint32_t sink = 0;
        std::optional<std::int32_t> pid;
        std::optional<std::string> binary;
    };

    struct Sink {
        std::uint32_t index = 0;
        std::string monitorSource;
        std::uint32_t rate = 0;
    };

    // Connects and waits until the connection is ready. Throws ProcessAudioNative::Error:
    // refused when the server denies access, unreachable otherwise.
    PulseContext(const PulseMainLoop& loop, const std::optional<std::string>& server, const std::string& name,
                 std::chrono::milliseconds bound);
    // Disconnects; pending requests are cancelled without their callbacks.
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    pa_context* get() const noexcept { return context_; }
    const PulseMainLoop& loop() const noexcept { return loop_; }
    std::chrono::milliseconds bound() const noexcept { return bound_; }
    bool alive() const noexcept { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
    // The server's error number of the last failure (PA_ERR_TIMEOUT after a wait ran out).
    std::int32_t lastError() const noexcept;

    // Called once, on the loop thread, when a ready connection fails.
    void onLost(std::function<void(std::int32_t status)> hook) { lost_ = std::move(hook); }

    // Synchronous queries; nothing when the request failed or ran out of time.
    std::optional<std::vector<SinkInput>> sinkInputs();
    std::optional<Sink> sink(std::uint32_t index);
    std::optional<Sink> defaultSink();
    // Subscribes to sink-input events, which go to `event` on the loop thread.
    bool subscribeSinkInputs(std::function<void(pa_subscription_event_type_t, std::uint32_t)> event);
    // Where an operation's success callback leaves its answer; `answer` is that callback's body.
    struct Success {
        const PulseMainLoop* loop;
        bool ok = false;
        static void answer(int success, void* slot);
    };
    Success successSlot() const { return Success{&loop_}; }
    // Waits for `operation` (taking it over), started with `slot` as its callback's data. True
    // when it ran to its end in time and reported success; one that runs out of time is
    // cancelled, so its callback never comes.
    bool awaitSuccess(pa_operation* operation, const Success& slot);

    // Asynchronous queries for the loop thread; `done` gets nothing on failure.
    void requestSinkInput(std::uint32_t index, std::function<void(std::optional<SinkInput>)> done);
    void requestSink(std::uint32_t index, std::function<void(std::optional<Sink>)> done);

    // Waits, lock held, until `done()` or the bound passes; true when done.
    bool waitUntil(const std::function<bool()>& done);

    static SinkInput sinkInputFrom(const pa_sink_input_info& info);
    static Sink sinkFrom(const pa_sink_info& info);

private:
    struct Request;

    Request& track(std::unique_ptr<Request> request);
    void retire(Request* request);
    bool finish(Request& request);
    bool settle(Request* tracked, const bool& done);

    static void stateChanged(pa_context* context, void* self);
    template <class Info>
    using Query = pa_operation* (*)(pa_context*, std::uint32_t, void (*)(pa_context*, const Info*, int, void*), void*);
    template <class Info, auto Member, class Result>
    void requestOne(std::uint32_t index, Query<Info> query, Result (*convert)(const Info&),
                    std::function<void(std::optional<Result>)> done);
    template <class Info, auto Member>
    static void onListItem(pa_context*, const Info* info, int eol, void* request);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* request);
    static void onSuccess(pa_context*, int success, void* request);
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    const PulseMainLoop& loop_;
    std::chrono::milliseconds bound_;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;
    bool timedOut_ = false;
    std::function<void(std::int32_t)> lost_;
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> event_;
    std::list<std::unique_ptr<Request>> requests_;
};

}  // namespace quillon::platform
