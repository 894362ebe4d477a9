#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/media/ProcessAudioNative.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseMainLoop.h"
#include "platform/pulse/PulseTap.h"

namespace quillon::platform {

// The application audio seam over libpulse (PulseAudio, or PipeWire's pulse server).
//
// A process with sound is one that owns sink inputs (by their "application.process.id"); its id
// is its pid. A tap is a PulseTap: a connection of its own following the sink inputs of the
// captured processes and of processes of the application that start to play later; the device
// is its monitor streams; the delivery gets their mix; starting and stopping uncork and cork.
// Listing uses one more connection, made on first use and made again after it was lost. When
// no sound server answers, no process has sound: the listing is empty (a server that answers
// with an error, or stops answering a request, fails it).
//
// Every call may come from any thread except the loop's; calls on one capture never overlap.
// A small lock guards the registry of taps and the listing connection; it is never taken on
// the loop thread.
class PulseProcessAudioNative final : public ProcessAudioNative {
public:
    struct Options {
        // The server to use; the session's own (PULSE_SERVER, the runtime directory) when absent.
        std::optional<std::string> server;
        // The longest any one request may take before it counts as failed.
        std::chrono::milliseconds bound{3000};
    };

    // `loop` must outlive every capture made through this object.
    PulseProcessAudioNative(std::shared_ptr<PulseMainLoop> loop, Options options);
    ~PulseProcessAudioNative() override;

    std::vector<Process> audioProcesses() override;
    std::optional<std::int32_t> parentProcess(std::int32_t pid) override;
    std::int32_t hostProcessID() override;
    ObjectID createProcessTap(const TapDescription& description) override;
    std::optional<std::string> tapUID(ObjectID tap) override;
    ObjectID createAggregate(const AggregateDescription& description) override;
    std::optional<Format> tapFormat(ObjectID tap) override;
    ObjectID createIOProc(ObjectID aggregate, Delivery delivery) override;
    void startDevice(ObjectID aggregate, ObjectID ioProc) override;
    void stopDevice(ObjectID aggregate, ObjectID ioProc) override;
    void destroyIOProc(ObjectID aggregate, ObjectID ioProc) override;
    void destroyAggregate(ObjectID aggregate) override;
    void destroyProcessTap(ObjectID tap) override;

    // How many sink inputs the capture with this device id hears now; for tests.
    std::size_t attachedStreams(ObjectID aggregate);

private:
    std::shared_ptr<PulseTap> tap(ObjectID id);
    std::shared_ptr<PulseTap> device(ObjectID id);
    ObjectID enroll(std::map<ObjectID, std::shared_ptr<PulseTap>>& registry, std::shared_ptr<PulseTap> tap);

    std::shared_ptr<PulseMainLoop> loop_;
    Options options_;
    std::mutex lock_;
    std::unique_ptr<PulseContext> lister_;
    ObjectID nextID_ = 1;
    std::map<ObjectID, std::shared_ptr<PulseTap>> taps_;
    std::map<ObjectID, std::shared_ptr<PulseTap>> devices_;  // by device id, also the delivery's id
};

}  // namespace quillon::platform
