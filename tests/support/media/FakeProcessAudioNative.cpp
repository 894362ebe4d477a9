/*
 * Implements the scripted sound server. One mutex guards the call log, scripted failures, last
 * descriptions, both deliveries and both holds, and `released_` wakes threads parked in a hold.
 * Most operations go through enter(), which records the name and throws any scripted Error. The
 * delivery registered by createIOProc stays reachable through deliver() and interrupt() until
 * destroyIOProc clears it, while deliverLate() keeps using the last one registered.
 */
#include "support/media/FakeProcessAudioNative.h"

namespace quillon::testing {

// tapFormat answers with this default until the test changes or clears `format`.
FakeProcessAudioNative::FakeProcessAudioNative() { format = Format{true, 32, 2, true, true, 48000}; }

void FakeProcessAudioNative::failOn(const std::string& operation, Error error) {
    std::lock_guard guard(lock_);
    // A second failOn for the same operation replaces its error, and the failure repeats on every
    // call until succeedOn.
    failures_.insert_or_assign(operation, error);
}

void FakeProcessAudioNative::succeedOn(const std::string& operation) {
    std::lock_guard guard(lock_);
    failures_.erase(operation);
}

std::vector<std::string> FakeProcessAudioNative::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void FakeProcessAudioNative::clearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

ProcessAudioNative::TapDescription FakeProcessAudioNative::lastTap() const {
    std::lock_guard guard(lock_);
    return lastTap_;
}

ProcessAudioNative::AggregateDescription FakeProcessAudioNative::lastAggregate() const {
    std::lock_guard guard(lock_);
    return lastAggregate_;
}

// The delivery is copied under the lock and called after the lock is released. The callback can
// therefore call back into this fake, for example hasDelivery(), without deadlocking on the
// non-recursive mutex.
bool FakeProcessAudioNative::deliver(std::span<const Buffer> buffers) {
    std::optional<Delivery> delivery;
    {
        std::lock_guard guard(lock_);
        delivery = delivery_;
    }
    if (!delivery) return false;
    delivery->receive(buffers);
    return true;
}

bool FakeProcessAudioNative::interrupt(std::int32_t status) {
    std::optional<Delivery> delivery;
    {
        std::lock_guard guard(lock_);
        delivery = delivery_;
    }
    if (!delivery) return false;
    delivery->interrupted(status);
    return true;
}

// lastDelivery_ is never reset by destroyIOProc, so this still reaches the callback after
// destruction. It does nothing only if createIOProc never stored one.
void FakeProcessAudioNative::deliverLate(std::span<const Buffer> buffers) {
    std::optional<Delivery> delivery;
    {
        std::lock_guard guard(lock_);
        delivery = lastDelivery_;
    }
    if (delivery) delivery->receive(buffers);
}

bool FakeProcessAudioNative::hasDelivery() const {
    std::lock_guard guard(lock_);
    return delivery_.has_value();
}

// Records the call, then throws the scripted failure if there is one.
void FakeProcessAudioNative::enter(const std::string& operation) {
    // The name is recorded even when the call then throws, so calls() also lists failed
    // operations.
    std::lock_guard guard(lock_);
    calls_.push_back(operation);
    const auto failure = failures_.find(operation);
    if (failure != failures_.end()) throw failure->second;
}

// Waiters are woken after the lock is released. Only clearing the bound (nullopt) makes their
// predicate true. A new bound does not shorten or extend a wait already running, because that wait
// read its duration when it began.
void FakeProcessAudioNative::setHold(Hold& hold, std::optional<std::chrono::milliseconds> bound) {
    {
        std::lock_guard guard(lock_);
        hold.bound = bound;
    }
    released_.notify_all();
}

int FakeProcessAudioNative::waitingAt(const Hold& hold) const {
    std::lock_guard guard(lock_);
    return hold.waiting;
}

// With no hold, the call passes at once. Otherwise the lock is released while waiting. For
// example, holdListings(50ms) with no release returns false after about 50ms, and `waiting` counts
// the threads parked meanwhile.
bool FakeProcessAudioNative::waitOut(Hold& hold, std::unique_lock<std::mutex>& guard) {
    if (!hold.bound) return true;
    ++hold.waiting;
    const bool released = released_.wait_for(guard, *hold.bound, [&hold] { return !hold.bound; });
    --hold.waiting;
    return released;
}

void FakeProcessAudioNative::holdListings(std::chrono::milliseconds bound) { setHold(listingHold_, bound); }
void FakeProcessAudioNative::releaseListings() { setHold(listingHold_, std::nullopt); }
int FakeProcessAudioNative::listingsWaiting() const { return waitingAt(listingHold_); }

std::vector<ProcessAudioNative::Process> FakeProcessAudioNative::audioProcesses() {
    // enter runs before the hold, so a scripted failure throws without waiting, and the call is
    // logged even while it is still parked.
    enter("audioProcesses");
    std::unique_lock guard(lock_);
    if (!waitOut(listingHold_, guard)) throw Error(Error::Kind::failed, 0);
    return processes;
}

// Neither this nor hostProcessID goes through enter, so they are not logged and cannot be scripted
// to fail; `parents` is read without the lock.
std::optional<std::int32_t> FakeProcessAudioNative::parentProcess(std::int32_t pid) {
    const auto parent = parents.find(pid);
    if (parent == parents.end()) return std::nullopt;
    return parent->second;
}

std::int32_t FakeProcessAudioNative::hostProcessID() { return hostPid; }

// The description is stored before enter, so lastTap() holds it even when the call is scripted to
// fail.
ProcessAudioNative::ObjectID FakeProcessAudioNative::createProcessTap(const TapDescription& description) {
    {
        std::lock_guard guard(lock_);
        lastTap_ = description;
    }
    enter("createProcessTap");
    return kTap;
}

std::optional<std::string> FakeProcessAudioNative::tapUID(ObjectID tap) {
    enter("tapUID");
    return uid;
}

ProcessAudioNative::ObjectID FakeProcessAudioNative::createAggregate(const AggregateDescription& description) {
    {
        std::lock_guard guard(lock_);
        lastAggregate_ = description;
    }
    enter("createAggregate");
    return kAggregate;
}

std::optional<ProcessAudioNative::Format> FakeProcessAudioNative::tapFormat(ObjectID tap) {
    enter("tapFormat");
    return format;
}

ProcessAudioNative::ObjectID FakeProcessAudioNative::createIOProc(ObjectID aggregate, Delivery delivery) {
    enter("createIOProc");
    // The call is still logged, but no delivery is registered, and 0 is returned as the ID.
    if (ioProcWithoutID) return 0;
    std::lock_guard guard(lock_);
    delivery_ = delivery;
    lastDelivery_ = std::move(delivery);
    return kIOProc;
}

void FakeProcessAudioNative::startDevice(ObjectID aggregate, ObjectID ioProc) { enter("startDevice"); }

void FakeProcessAudioNative::holdStops(std::chrono::milliseconds bound) { setHold(stopHold_, bound); }
void FakeProcessAudioNative::releaseStops() { setHold(stopHold_, std::nullopt); }
int FakeProcessAudioNative::stopsWaiting() const { return waitingAt(stopHold_); }

// The hold comes before enter, so "stopDevice" is logged only once the wait ends. The wait's
// result is ignored, so a stop that timed out continues.
void FakeProcessAudioNative::stopDevice(ObjectID aggregate, ObjectID ioProc) {
    {
        std::unique_lock guard(lock_);
        waitOut(stopHold_, guard);  // a stop that was never let go goes on as it would have
    }
    enter("stopDevice");
}

void FakeProcessAudioNative::destroyIOProc(ObjectID aggregate, ObjectID ioProc) {
    enter("destroyIOProc");
    std::lock_guard guard(lock_);
    // The delivery is cleared only after enter succeeds; a scripted destroyIOProc failure leaves
    // it registered.
    delivery_.reset();
}

void FakeProcessAudioNative::destroyAggregate(ObjectID aggregate) { enter("destroyAggregate"); }

void FakeProcessAudioNative::destroyProcessTap(ObjectID tap) { enter("destroyProcessTap"); }

}  // namespace quillon::testing
