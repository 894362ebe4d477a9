#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/media/ProcessAudioNative.h"

namespace quillon::testing {

// A scripted sound server: lists the processes and parents it is given, records every
// operation by name, fails the operations it is told to (until told otherwise), and keeps the
// registered delivery so a test can play the part of the delivery thread.
class FakeProcessAudioNative : public ProcessAudioNative {
public:
    FakeProcessAudioNative();

    // Scripting; set before the capture runs (or under no concurrent use).
    std::vector<Process> processes;
    std::map<std::int32_t, std::int32_t> parents;
    std::int32_t hostPid = 4242;
    std::optional<std::string> uid = std::string("fake-tap");
    std::optional<Format> format;
    bool ioProcWithoutID = false;

    // A server that stops answering: listings wait until released, or fail once `bound` has
    // passed, as a real server's bound ends them.
    void holdListings(std::chrono::milliseconds bound);
    void releaseListings();
    // Listings waiting now.
    int listingsWaiting() const;
    // A device that takes its time to stop: stops wait until released, or for `bound` at most,
    // then go on as they would have.
    void holdStops(std::chrono::milliseconds bound);
    void releaseStops();
    int stopsWaiting() const;

    // Operations are named as in ProcessAudioNative ("createProcessTap", "stopDevice", ...).
    void failOn(const std::string& operation, Error error);
    void succeedOn(const std::string& operation);

    std::vector<std::string> calls() const;
    void clearCalls();
    TapDescription lastTap() const;
    AggregateDescription lastAggregate() const;

    // Calls the registered delivery; false when none is registered.
    bool deliver(std::span<const Buffer> buffers);
    bool interrupt(std::int32_t status);
    // Calls the delivery registered last even after it was destroyed, as a late callback would.
    void deliverLate(std::span<const Buffer> buffers);
    bool hasDelivery() const;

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

    static constexpr ObjectID kTap = 11;
    static constexpr ObjectID kAggregate = 22;
    static constexpr ObjectID kIOProc = 33;

private:
    void enter(const std::string& operation);

    mutable std::mutex lock_;
    std::condition_variable released_;
    // Calls of one kind that wait until released, or for `bound` at most, while it is set.
    struct Hold {
        std::optional<std::chrono::milliseconds> bound;
        int waiting = 0;
    };
    void setHold(Hold& hold, std::optional<std::chrono::milliseconds> bound);
    int waitingAt(const Hold& hold) const;
    // With `lock_` held by `guard`; false when the bound ran out before the release.
    bool waitOut(Hold& hold, std::unique_lock<std::mutex>& guard);

    Hold listingHold_;
    Hold stopHold_;
    std::vector<std::string> calls_;
    std::map<std::string, Error> failures_;
    TapDescription lastTap_;
    AggregateDescription lastAggregate_;
    std::optional<Delivery> delivery_;
    std::optional<Delivery> lastDelivery_;
};

}  // namespace quillon::testing
