#include "platform/pulse/PulseTap.h"

#include <pulse/error.h>

#include "runtime/Log.h"

namespace quillon::platform {

namespace {

using Error = ProcessAudioNative::Error;

// A stream that keeps ending without ever delivering is not attached again after this many
// tries, so a sink input the server will not let us hear cannot keep the loop busy.
constexpr int kMaxReattachments = 3;
// How far one stream may run ahead of a silent one before the silent one is taken as silence.
constexpr std::uint32_t kMaxLagPerSecond = 20;  // 50 ms

}  // namespace

PulseTap::PulseTap(const PulseMainLoop& loop, const std::optional<std::string>& server, const std::string& name,
                   Wanted wanted, std::chrono::milliseconds bound)
    : loop_(loop), wanted_(std::move(wanted)) {
    PulseMainLoop::Lock lock(loop_);
    context_ = std::make_unique<PulseContext>(loop_, server, name, bound);
    try {
        open();
    } catch (...) {
        // Members go after the lock does: the connection is closed while it is still held.
        context_.reset();
        throw;
    }
}

// Lock held.
void PulseTap::open() {
    context_->onLost([this](std::int32_t status) { onLost(status); });
    auto failure = [this] { return Error(Error::Kind::failed, context_->lastError()); };
    if (!context_->subscribeSinkInputs([this](auto type, std::uint32_t index) { onEvent(type, index); })) {
        throw failure();
    }
    const auto inputs = context_->sinkInputs();
    if (!inputs) throw failure();
    for (const auto& input : *inputs) {
        if (input.pid && wanted_(*input.pid)) targets_[input.index] = input.sink;
    }
    if (!targets_.empty()) first_ = context_->sink(targets_.begin()->second);
    if (!first_) first_ = context_->defaultSink();
    if (!context_->alive()) throw failure();
    if (first_ && first_->monitorSource.empty()) first_.reset();
    if (first_) mixer_.emplace(first_->rate / kMaxLagPerSecond);
}

PulseTap::~PulseTap() {
    PulseMainLoop::Lock lock(loop_);
    delivery_.reset();
    streams_.clear();
    context_.reset();
}

std::optional<std::string> PulseTap::monitorSource() const {
    PulseMainLoop::Lock lock(loop_);
    if (!first_) return std::nullopt;
    return first_->monitorSource;
}

std::uint32_t PulseTap::rate() const {
    PulseMainLoop::Lock lock(loop_);
    return first_ ? first_->rate : 0;
}

std::size_t PulseTap::attachedStreams() const {
    PulseMainLoop::Lock lock(loop_);
    std::size_t count = 0;
    for (const auto& [index, stream] : streams_) count += stream->ended() ? 0 : 1;
    return count;
}

void PulseTap::makeDevice(const std::string& name) {
    PulseMainLoop::Lock lock(loop_);
    if (!context_->alive() || !first_) throw Error(Error::Kind::failed, context_->lastError());
    streamName_ = name;
    deviceMade_ = true;
    const auto targets = targets_;
    for (const auto& [index, sinkIndex] : targets) {
        const auto sink = context_->sink(sinkIndex);
        if (!context_->alive()) throw Error(Error::Kind::failed, context_->lastError());
        if (!sink) continue;  // gone since it was listed
        makeStream(index, *sink);
    }
    if (!context_->waitUntil([this] {
            if (!context_->alive()) return true;
            for (const auto& [index, stream] : streams_) {
                if (!stream->settled()) return false;
            }
            return true;
        }) ||
        !context_->alive()) {
        throw Error(Error::Kind::failed, context_->lastError());
    }
}

void PulseTap::destroyDevice() {
    PulseMainLoop::Lock lock(loop_);
    deviceMade_ = false;
    running_ = false;
    streams_.clear();
    if (mixer_) mixer_->clear();
}

void PulseTap::setDelivery(ProcessAudioNative::Delivery delivery) {
    PulseMainLoop::Lock lock(loop_);
    delivery_ = std::move(delivery);
}

void PulseTap::clearDelivery() {
    PulseMainLoop::Lock lock(loop_);
    delivery_.reset();
}

void PulseTap::start() {
    PulseMainLoop::Lock lock(loop_);
    if (!context_->alive()) throw Error(Error::Kind::failed, context_->lastError());
    running_ = true;
    cork(false);
}

void PulseTap::stop() {
    PulseMainLoop::Lock lock(loop_);
    running_ = false;
    if (!context_->alive()) return;
    cork(true);
}

// Lock held. A lost connection during the wait is no failure for corking (nothing plays any
// more) and is the caller's to see for uncorking, through the context's state.
void PulseTap::cork(bool corked) {
    for (const auto& [index, stream] : streams_) {
        if (stream->ended()) continue;
        auto slot = context_->successSlot();
        if (!context_->awaitSuccess(stream->cork(corked, slot), slot) && context_->alive()) {
            if (stream->ended()) continue;  // its sink input went meanwhile
            throw Error(Error::Kind::failed, context_->lastError());
        }
    }
    if (!corked && !context_->alive()) throw Error(Error::Kind::failed, context_->lastError());
}

// Loop thread from here on.

void PulseTap::onEvent(pa_subscription_event_type_t type, std::uint32_t index) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        targets_.erase(index);
        reattachments_.erase(index);
        if (mixer_) mixer_->remove(index);
        streams_.erase(index);
        return;
    }
    const auto attached = streams_.find(index);
    if (attached != streams_.end() && !attached->second->ended()) return;
    consider(index);
}

// Asks who plays sink input `index` and follows it when it belongs to the capture.
void PulseTap::consider(std::uint32_t index) {
    context_->requestSinkInput(index, [this](std::optional<PulseContext::SinkInput> input) {
        if (!input || !input->pid || !wanted_(*input->pid)) return;
        targets_[input->index] = input->sink;
        if (deviceMade_) attach(input->index, input->sink);
    });
}

void PulseTap::attach(std::uint32_t index, std::uint32_t sink) {
    context_->requestSink(sink, [this, index](std::optional<PulseContext::Sink> found) {
        if (!found || !deviceMade_ || targets_.count(index) == 0) return;
        const auto attached = streams_.find(index);
        if (attached != streams_.end() && !attached->second->ended()) return;
        makeStream(index, *found);
    });
}

void PulseTap::makeStream(std::uint32_t index, const PulseContext::Sink& sink) {
    MonitorStream::Hooks hooks{
        [this](std::uint32_t input, std::span<const float> samples, std::size_t gap) { onData(input, samples, gap); },
        [this](std::uint32_t input) { onEnded(input); }};
    try {
        // The stream replaced here has ended; this never runs inside that stream's own hooks.
        streams_[index] = std::make_unique<MonitorStream>(*context_, index, sink.monitorSource, first_->rate, !running_,
                                                          streamName_, std::move(hooks));
        mixer_->add(index);
    } catch (const Error& error) {
        streams_.erase(index);
        runtime::log::get("audio")->warn("sink input {} not captured: {}", index, pa_strerror(error.status()));
    }
}

void PulseTap::onData(std::uint32_t index, std::span<const float> samples, std::size_t gapFrames) {
    reattachments_.erase(index);
    deliver(mixer_->push(index, samples, gapFrames));
}

void PulseTap::onEnded(std::uint32_t index) {
    mixer_->remove(index);
    deliver(mixer_->drain());
    // A sink input that moved to another sink ends its stream but plays on: follow it there.
    if (!deviceMade_ || targets_.count(index) == 0 || !context_->alive()) return;
    if (++reattachments_[index] > kMaxReattachments) return;
    consider(index);
}

void PulseTap::onLost(std::int32_t status) {
    if (!delivery_) return;
    auto delivery = std::move(*delivery_);
    delivery_.reset();
    delivery.interrupted(status);
}

void PulseTap::deliver(std::vector<float> mixed) {
    if (mixed.empty() || !delivery_) return;
    const ProcessAudioNative::Buffer buffer{2, mixed.data(), mixed.size() * sizeof(float)};
    delivery_->receive(std::span(&buffer, 1));
}

}  // namespace quillon::platform
