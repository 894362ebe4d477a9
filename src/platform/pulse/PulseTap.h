#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/media/ProcessAudioNative.h"
#include "platform/pulse/MonitorStream.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/StreamMixer.h"

namespace quillon::platform {

// One application audio capture on the sound server: a connection of its own that follows the
// sink inputs of the wanted processes (attaching those that appear, dropping those that go),
// the device made of one monitor stream per sink input, the mix of them, and the delivery of
// that mix. The stages follow the capture's resources: open, device, delivery, running.
//
// Public operations come from the capture's owner thread (never the loop thread) and take the
// loop's lock; events and data arrive on the loop thread. When the connection is lost while a
// delivery is registered, the delivery hears of it once.
class PulseTap {
public:
    using Wanted = std::function<bool(std::int32_t pid)>;

    // Connects, subscribes to sink-input events and finds the sink inputs of the wanted
    // processes and the rate to capture at. Throws ProcessAudioNative::Error.
    PulseTap(const PulseMainLoop& loop, const std::optional<std::string>& server, const std::string& name,
             Wanted wanted, std::chrono::milliseconds bound);
    ~PulseTap();
    PulseTap(const PulseTap&) = delete;
    PulseTap& operator=(const PulseTap&) = delete;

    // The monitor the capture reads first (the sink of its first stream, or the default sink);
    // nothing when the server has no sink to monitor.
    std::optional<std::string> monitorSource() const;
    std::uint32_t rate() const;

    // The streams, corked. Throws ProcessAudioNative::Error when the connection is gone or a
    // stream cannot be made for a reason other than its sink input having gone.
    void makeDevice(const std::string& name);
    void destroyDevice();
    void setDelivery(ProcessAudioNative::Delivery delivery);
    void clearDelivery();
    // Uncorks or corks every stream; throws ProcessAudioNative::Error. Stopping on a lost
    // connection succeeds: nothing runs any more.
    void start();
    void stop();

    // How many sink inputs are being captured; for tests.
    std::size_t attachedStreams() const;

private:
    void open();
    void onEvent(pa_subscription_event_type_t type, std::uint32_t index);
    void consider(std::uint32_t index);
    void attach(std::uint32_t index, std::uint32_t sink);
    void makeStream(std::uint32_t index, const PulseContext::Sink& sink);
    void onData(std::uint32_t index, std::span<const float> samples, std::size_t gapFrames);
    void onEnded(std::uint32_t index);
    void onLost(std::int32_t status);
    void deliver(std::vector<float> mixed);
    void cork(bool corked);

    const PulseMainLoop& loop_;
    Wanted wanted_;
    std::unique_ptr<PulseContext> context_;
    std::map<std::uint32_t, std::uint32_t> targets_;  // sink input → its sink
    std::optional<PulseContext::Sink> first_;
    std::string streamName_;
    bool deviceMade_ = false;
    bool running_ = false;
    std::map<std::uint32_t, std::unique_ptr<MonitorStream>> streams_;
    std::map<std::uint32_t, int> reattachments_;
    std::optional<StreamMixer> mixer_;
    std::optional<ProcessAudioNative::Delivery> delivery_;
};

}  // namespace quillon::platform
