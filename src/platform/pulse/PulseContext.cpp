/*
 * Wraps one libpulse context. The constructor connects and blocks until the connection is ready or
 * has failed. Each synchronous query tracks a Request, starts the libpulse operation with that
 * Request as its callback data, then waits in waitUntil, where a timer on the same loop bounds the
 * wait. The static callbacks run on the loop thread: they fill the caller's locals through the
 * Request's std::function, retire the Request and signal the loop so the waiter checks again. The
 * asynchronous queries go through requestOne and do not wait. stateChanged records readiness, runs
 * the lost hook once and wakes waiters on every state change.
 */
#include "platform/pulse/PulseContext.h"

#include <charconv>
#include <cstring>

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>

#include "host/media/ProcessAudioNative.h"

namespace quillon::platform {

namespace {

using Error = ProcessAudioNative::Error;

// Accepts only a whole positive decimal: "1234" gives 1234, while "12x" (not all consumed), "0",
// "-5" and "" give nothing; a null pointer, as for an absent property, also gives nothing.
std::optional<std::int32_t> parsePid(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::int32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || at != end || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

// A request in flight and whichever callback receives its answer. The context owns it until the
// answer is complete; closing the context cancels what is still pending (libpulse then never
// calls back), and a synchronous wait that gives up cancels its own request, so no callback ever
// reaches something that is gone.
struct PulseContext::Request {
    // Set by track; the static callbacks reach the context and its loop through it.
    PulseContext* owner = nullptr;
    // Unreferenced when the request is retired; null when libpulse did not start the operation.
    pa_operation* operation = nullptr;
    // Only the member matching the query is set; the callback moves it out before the Request is
    // destroyed.
    std::function<void(const pa_sink_input_info*, int eol)> sinkInput;
    std::function<void(const pa_sink_info*, int eol)> sink;
    std::function<void(const pa_server_info*)> server;
    std::function<void(bool)> success;
};

PulseContext::PulseContext(const PulseMainLoop& loop, const std::optional<std::string>& server, const std::string& name,
                           std::chrono::milliseconds bound)
    : loop_(loop), bound_(bound) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.c_str());
    context_ = pa_context_new_with_proplist(loop.api(), name.c_str(), properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) throw Error(Error::Kind::unreachable, PA_ERR_INTERNAL);
    pa_context_set_state_callback(context_, &PulseContext::stateChanged, this);

    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Read before the context is released, since the status comes from it.
        const auto status = lastError();
        // The state hook is detached first so no late state change reaches this object, which the
        // throw leaves unconstructed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_unref(context_);
        throw Error(status == PA_ERR_ACCESS ? Error::Kind::refused : Error::Kind::unreachable, status);
    }
    // Settles on ready or on any failed or terminated state; stateChanged signals the loop at each
    // step.
    const bool settled = waitUntil([this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    // A timeout reports PA_ERR_TIMEOUT and a failed state reports the context's errno; access
    // denied maps to refused, anything else to unreachable.
    if (!settled || !alive()) {
        const auto status = settled ? lastError() : std::int32_t{PA_ERR_TIMEOUT};
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        throw Error(status == PA_ERR_ACCESS ? Error::Kind::refused : Error::Kind::unreachable, status);
    }
}

PulseContext::~PulseContext() {
    // The hooks go first so the disconnect below cannot run lost_ or event_ on an object being
    // destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    // Cancelled operations never call back, so the Requests can be freed with the list.
    for (auto& request : requests_) {
        pa_operation_cancel(request->operation);
        pa_operation_unref(request->operation);
    }
    requests_.clear();
    pa_context_disconnect(context_);
    pa_context_unref(context_);
}

std::int32_t PulseContext::lastError() const noexcept {
    // A timed-out wait takes precedence over the context's errno, which does not record it; the
    // next waitUntil that finishes resets timedOut_.
    if (timedOut_) return PA_ERR_TIMEOUT;
    return pa_context_errno(context_);
}

void PulseContext::stateChanged(pa_context* context, void* self) {
    auto* me = static_cast<PulseContext*>(self);
    const auto state = pa_context_get_state(context);
    // wasReady_ keeps the lost hook to failures of a connection that was once ready, not to a
    // connect that never succeeds.
    if (state == PA_CONTEXT_READY) me->wasReady_ = true;
    if (!PA_CONTEXT_IS_GOOD(state) && me->wasReady_ && me->lost_) {
        // Moved out and cleared before the call, so the hook runs at most once even if it
        // re-enters.
        auto lost = std::move(me->lost_);
        me->lost_ = nullptr;
        lost(pa_context_errno(context));
    }
    // Signalled on every state change, so any waitUntil also notices a dead connection at once.
    me->loop_.signal();
}

bool PulseContext::waitUntil(const std::function<bool()>& done) {
    // The timer callback writes into this frame-local struct; freeing the timer before returning
    // ends that.
    struct Expiry {
        const PulseMainLoop* loop;
        bool expired = false;
    } expiry{&loop_};
    // For a bound of 3000 ms the timer fires at now plus 3000000 µs on the real-time clock.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound_).count();
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* e = static_cast<Expiry*>(data);
            e->expired = true;
            e->loop->signal();
        },
        &expiry);
    while (!done() && !expiry.expired) loop_.wait();
    if (timer != nullptr) loop_.api()->time_free(timer);
    // done() is asked once more, so an answer that arrived together with the expiry still counts.
    const bool finished = done();
    timedOut_ = !finished;
    return finished;
}

// Pushes to the back of requests_, which sink() relies on to find the request requestSink just
// made; std::list keeps the returned reference valid while other requests come and go.
PulseContext::Request& PulseContext::track(std::unique_ptr<Request> request) {
    request->owner = this;
    requests_.push_back(std::move(request));
    return *requests_.back();
}

// A linear search; a pointer not in the list is ignored, so a second retire of the same request
// does nothing.
void PulseContext::retire(Request* request) {
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        if (it->get() == request) {
            if (request->operation != nullptr) pa_operation_unref(request->operation);
            requests_.erase(it);
            return;
        }
    }
}

// Hands the operation of the request just tracked over, or drops the request when libpulse
// refused to start it.
bool PulseContext::finish(Request& request) {
    // A null operation means libpulse refused to start it and no callback will come.
    if (request.operation != nullptr) return true;
    retire(&request);
    return false;
}

// The answer of a list query comes one item at a time, then once more with `eol` set (negative
// on failure); the request is done with that last call.
template <class Info, auto Member>
void PulseContext::onListItem(pa_context*, const Info* info, int eol, void* data) {
    auto* request = static_cast<Request*>(data);
    // eol 0 carries one item; by-index and by-name queries send one such call, then the final one.
    if (eol == 0) {
        (request->*Member)(info, 0);
        return;
    }
    // The callback and the loop are taken out before retire destroys the Request that holds them.
    auto callback = std::move(request->*Member);
    auto& loop = request->owner->loop_;
    request->owner->retire(request);
    // Called with no item and the eol value: positive for a normal end, negative for a failure.
    callback(nullptr, eol);
    // Signals after the callback has set its done flag, so the waiting thread's predicate sees it.
    loop.signal();
}

void PulseContext::onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* request = static_cast<Request*>(data);
    // One call ends this request; info is null on failure.
    auto callback = std::move(request->server);
    auto& loop = request->owner->loop_;
    request->owner->retire(request);
    callback(info);
    loop.signal();
}

void PulseContext::onSuccess(pa_context*, int success, void* data) {
    auto* request = static_cast<Request*>(data);
    auto callback = std::move(request->success);
    auto& loop = request->owner->loop_;
    request->owner->retire(request);
    callback(success != 0);
    loop.signal();
}

void PulseContext::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    auto* me = static_cast<PulseContext*>(self);
    // Events that arrive before a hook is set are dropped.
    if (me->event_) me->event_(type, index);
}

PulseContext::SinkInput PulseContext::sinkInputFrom(const pa_sink_input_info& info) {
    SinkInput out;
    out.index = info.index;
    out.sink = info.sink;
    // The pid arrives as a property string, so parsePid drops anything that is not a positive
    // number.
    out.pid = parsePid(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    if (const char* binary = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) out.binary = binary;
    return out;
}

PulseContext::Sink PulseContext::sinkFrom(const pa_sink_info& info) {
    // A sink with no monitor name gets an empty one, which PulseTap treats as having no monitor.
    return Sink{info.index, info.monitor_source_name ? info.monitor_source_name : "", info.sample_spec.rate};
}

std::optional<std::vector<PulseContext::SinkInput>> PulseContext::sinkInputs() {
    std::vector<SinkInput> found;
    bool done = false;
    bool failed = false;
    auto& request = track(std::make_unique<Request>());
    // The callback refers to this frame's locals; settle returns only after it has run or after
    // the request is cancelled, so it never outlives them.
    request.sinkInput = [&](const pa_sink_input_info* info, int eol) {
        if (eol == 0) {
            if (info != nullptr) found.push_back(sinkInputFrom(*info));
            return;
        }
        // Items gathered before a failing end are discarded, since the call then returns nothing.
        failed = eol < 0;
        done = true;
    };
    Request* tracked = &request;
    request.operation = pa_context_get_sink_input_info_list(
        context_, &PulseContext::onListItem<pa_sink_input_info, &Request::sinkInput>, tracked);
    if (!finish(request)) return std::nullopt;
    if (!settle(tracked, done)) return std::nullopt;
    if (failed) return std::nullopt;
    return found;
}

std::optional<PulseContext::Sink> PulseContext::sink(std::uint32_t index) {
    std::optional<Sink> found;
    bool done = false;
    // When libpulse refuses the start, requestOne answers at once with nothing and has already
    // retired its request.
    requestSink(index, [&](std::optional<Sink> sink) {
        found = std::move(sink);
        done = true;
    });
    // requestSink may have answered at once (nothing started).
    if (done) return found;
    // Otherwise the request requestSink tracked is the last one in requests_.
    Request* tracked = requests_.back().get();
    if (!settle(tracked, done)) return std::nullopt;
    return found;
}

std::optional<PulseContext::Sink> PulseContext::defaultSink() {
    std::optional<std::string> name;
    bool done = false;
    auto& request = track(std::make_unique<Request>());
    request.server = [&](const pa_server_info* info) {
        // A server with no default sink leaves name empty, and the query ends with nothing.
        if (info != nullptr && info->default_sink_name != nullptr) name = info->default_sink_name;
        done = true;
    };
    Request* tracked = &request;
    request.operation = pa_context_get_server_info(context_, &PulseContext::onServerInfo, tracked);
    if (!finish(request)) return std::nullopt;
    if (!settle(tracked, done)) return std::nullopt;
    if (!name) return std::nullopt;

    std::optional<Sink> found;
    // done is reused; the second callback captures the same flag.
    done = false;
    auto& byName = track(std::make_unique<Request>());
    byName.sink = [&](const pa_sink_info* info, int eol) {
        if (eol == 0) {
            // found stays empty when the name matches no sink, since the failing end sets only
            // done.
            if (info != nullptr) found = sinkFrom(*info);
            return;
        }
        done = true;
    };
    tracked = &byName;
    byName.operation = pa_context_get_sink_info_by_name(
        context_, name->c_str(), &PulseContext::onListItem<pa_sink_info, &Request::sink>, tracked);
    if (!finish(byName)) return std::nullopt;
    if (!settle(tracked, done)) return std::nullopt;
    return found;
}

// Waits for the request's answer; a request that gets none in time is cancelled and dropped.
bool PulseContext::settle(Request* tracked, const bool& done) {
    // True only when the answer came; a dead connection also ends the wait, but then with false.
    if (waitUntil([&] { return done || !alive(); }) && done) return true;
    // When done is set the callback has already retired the request, so only an unanswered one is
    // cancelled here, before retire frees it.
    if (!done) {
        pa_operation_cancel(tracked->operation);
        retire(tracked);
    }
    return false;
}

bool PulseContext::subscribeSinkInputs(std::function<void(pa_subscription_event_type_t, std::uint32_t)> event) {
    // The hook is installed before subscribing, so no event that follows the subscription is
    // missed.
    event_ = std::move(event);
    pa_context_set_subscribe_callback(context_, &PulseContext::onEvent, this);
    bool ok = false;
    bool done = false;
    auto& request = track(std::make_unique<Request>());
    request.success = [&](bool success) {
        ok = success;
        done = true;
    };
    Request* tracked = &request;
    request.operation =
        pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, &PulseContext::onSuccess, tracked);
    if (!finish(request)) return false;
    if (!settle(tracked, done)) return false;
    return ok;
}

void PulseContext::Success::answer(int success, void* slot) {
    auto* me = static_cast<Success*>(slot);
    // Records the answer and wakes the waiter; awaitSuccess uses it only when the operation
    // reached DONE.
    me->ok = success != 0;
    me->loop->signal();
}

bool PulseContext::awaitSuccess(pa_operation* operation, const Success& slot) {
    if (operation == nullptr) return false;
    // The operation leaves RUNNING when it is done, or when libpulse cancels it because the
    // connection died.
    const bool ran = waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool completed = ran && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // An operation still running is cancelled so its callback cannot write into slot after the
    // caller's frame ends.
    if (!ran) pa_operation_cancel(operation);
    // The caller's reference is released here in every case, timeout included.
    pa_operation_unref(operation);
    return completed && slot.ok;
}

// Asks for one item by index; `done` gets it, or nothing when the query failed or could not
// start.
template <class Info, auto Member, class Result>
void PulseContext::requestOne(std::uint32_t index, Query<Info> query, Result (*convert)(const Info&),
                              std::function<void(std::optional<Result>)> done) {
    auto& request = track(std::make_unique<Request>());
    // The item is kept in shared storage captured by the callback; the final call passes it to
    // done, or nothing when eol is negative.
    auto found = std::make_shared<std::optional<Result>>();
    request.*Member = [found, convert, done](const Info* info, int eol) {
        if (eol == 0) {
            if (info != nullptr) *found = convert(*info);
            return;
        }
        done(eol < 0 ? std::nullopt : std::move(*found));
    };
    Request* tracked = &request;
    request.operation = query(context_, index, &PulseContext::onListItem<Info, Member>, tracked);
    // A refused start answers at once, before this call returns, and the request is already
    // retired.
    if (!finish(request)) done(std::nullopt);
}

void PulseContext::requestSinkInput(std::uint32_t index, std::function<void(std::optional<SinkInput>)> done) {
    requestOne<pa_sink_input_info, &Request::sinkInput>(index, &pa_context_get_sink_input_info, &sinkInputFrom,
                                                        std::move(done));
}

void PulseContext::requestSink(std::uint32_t index, std::function<void(std::optional<Sink>)> done) {
    requestOne<pa_sink_info, &Request::sink>(index, &pa_context_get_sink_info_by_index, &sinkFrom, std::move(done));
}

}  // namespace quillon::platform
