/*
 * Implements the ProcessAudioNative calls over PulseTap and one listing PulseContext. Taps and
 * devices sit in two maps keyed by ids drawn from one counter. createAggregate enrolls the very
 * tap it names under a fresh device id, so the device calls act on that same PulseTap. Wherever
 * both locks are held, the registry mutex is taken before the loop's lock. Calls that reach a
 * PulseTap release the mutex before the tap takes the loop's lock.
 */
#include "platform/pulse/PulseProcessAudioNative.h"

#include <charconv>
#include <unordered_set>

#include <pulse/error.h>
#include <unistd.h>

#include "host/media/ProcessAudio.h"
#include "platform/pulse/ParentProcess.h"

namespace quillon::platform {

namespace {

using Error = ProcessAudioNative::Error;

// PA_ERR_NOENTITY marks an id that names no tap or device, and a tap UID that does not parse.
Error unknownObject() { return Error(Error::Kind::failed, PA_ERR_NOENTITY); }

}  // namespace

PulseProcessAudioNative::PulseProcessAudioNative(std::shared_ptr<PulseMainLoop> loop, Options options)
    : loop_(std::move(loop)), options_(std::move(options)) {}

PulseProcessAudioNative::~PulseProcessAudioNative() {
    // Releasing the registries may destroy taps, whose destructors take the loop's lock
    // themselves, so no lock is held there; lister_ is then closed under that lock.
    devices_.clear();
    taps_.clear();
    PulseMainLoop::Lock lock(*loop_);
    lister_.reset();
}

std::shared_ptr<PulseTap> PulseProcessAudioNative::tap(ObjectID id) {
    std::lock_guard guard(lock_);
    const auto found = taps_.find(id);
    if (found == taps_.end()) throw unknownObject();
    return found->second;
}

std::shared_ptr<PulseTap> PulseProcessAudioNative::device(ObjectID id) {
    std::lock_guard guard(lock_);
    const auto found = devices_.find(id);
    if (found == devices_.end()) throw unknownObject();
    return found->second;
}

std::vector<ProcessAudioNative::Process> PulseProcessAudioNative::audioProcesses() {
    std::lock_guard guard(lock_);
    // Registry mutex first, then the loop's lock, the order used throughout.
    PulseMainLoop::Lock lock(*loop_);
    std::optional<std::vector<PulseContext::SinkInput>> inputs;
    // A connection found lost is made again once, so that a server that went away since the
    // last listing reads as no server rather than as a failed request.
    for (int attempt = 0;; ++attempt) {
        // A context found dead before the query is replaced without counting as an attempt.
        if (lister_ && !lister_->alive()) lister_.reset();
        if (!lister_) {
            try {
                lister_ = std::make_unique<PulseContext>(*loop_, options_.server, ProcessAudio::kDeviceName,
                                                         options_.bound);
            } catch (const Error& error) {
                // A desktop without a sound server is an ordinary one: nothing plays there.
                if (error.kind() == Error::Kind::unreachable) return {};
                throw;
            }
        }
        inputs = lister_->sinkInputs();
        if (inputs) break;
        // status is read before the reset below destroys the context that holds it.
        const auto status = lister_->lastError();
        const bool lost = !lister_->alive();
        if (lost) lister_.reset();
        // Attempt 0 failing on a live connection throws at once; failing because the connection
        // died retries once with a fresh one; attempt 1 failing either way throws.
        if (!lost || attempt > 0) throw Error(Error::Kind::failed, status);
    }
    // One entry per process, in the order of its first sink input; sink inputs that name no
    // process (network clients, say) belong to no application.
    std::vector<Process> processes;
    std::unordered_set<std::int32_t> seen;
    for (const auto& input : *inputs) {
        // insert().second is false for a pid already seen: pids 40, 40, 17 give entries for 40,
        // then 17.
        if (!input.pid || !seen.insert(*input.pid).second) continue;
        // The object id is the pid itself.
        processes.push_back({*input.pid, static_cast<ObjectID>(*input.pid), input.binary});
    }
    return processes;
}

std::optional<std::int32_t> PulseProcessAudioNative::parentProcess(std::int32_t pid) {
    return platform::parentProcess(pid);
}

std::int32_t PulseProcessAudioNative::hostProcessID() { return static_cast<std::int32_t>(::getpid()); }

ProcessAudioNative::ObjectID PulseProcessAudioNative::createProcessTap(const TapDescription& description) {
    std::unordered_set<std::int32_t> processes;
    // Duplicate ids collapse in the set.
    for (const auto id : description.processIDs) processes.insert(static_cast<std::int32_t>(id));
    const auto application = description.applicationPid;
    // Runs on the loop thread for sink inputs that appear later.
    PulseTap::Wanted wanted = [this, processes, application](std::int32_t pid) {
        return processes.count(pid) != 0 || ProcessAudio::belongsToApplication(*this, pid, application);
    };
    return enroll(taps_, std::make_shared<PulseTap>(*loop_, options_.server, description.name, std::move(wanted),
                                                    options_.bound));
}

ProcessAudioNative::ObjectID PulseProcessAudioNative::enroll(std::map<ObjectID, std::shared_ptr<PulseTap>>& registry,
                                                             std::shared_ptr<PulseTap> tap) {
    std::lock_guard guard(lock_);
    // Taps and devices share this counter, which starts at 1, so an id never names both.
    const ObjectID id = nextID_++;
    registry.emplace(id, std::move(tap));
    return id;
}

// "<tap id>@<monitor source>": the tap's own name on this host, and what it listens to.
std::optional<std::string> PulseProcessAudioNative::tapUID(ObjectID id) {
    // With no monitor, because the tap found no sink when it opened, there is no UID.
    const auto monitor = tap(id)->monitorSource();
    if (!monitor) return std::nullopt;
    return std::to_string(id) + "@" + *monitor;
}

ProcessAudioNative::ObjectID PulseProcessAudioNative::createAggregate(const AggregateDescription& description) {
    const auto& uid = description.tapUID;
    ObjectID tapID = 0;
    const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), tapID);
    if (ec != std::errc() || end == uid.data() + uid.size() || *end != '@') throw unknownObject();
    auto found = tap(tapID);
    // makeDevice opens the monitor streams and may throw, in which case no device id is issued.
    found->makeDevice(description.name);
    return enroll(devices_, std::move(found));
}

std::optional<ProcessAudioNative::Format> PulseProcessAudioNative::tapFormat(ObjectID id) {
    const auto rate = tap(id)->rate();
    // Rate 0 means the tap found no sink to follow, so there is no format to report.
    if (rate == 0) return std::nullopt;
    return Format{true, 32, 2, true, true, static_cast<double>(rate)};
}

ProcessAudioNative::ObjectID PulseProcessAudioNative::createIOProc(ObjectID aggregate, Delivery delivery) {
    // The device id doubles as the IO proc id, so the ioProc arguments below go unused.
    device(aggregate)->setDelivery(std::move(delivery));
    return aggregate;
}

void PulseProcessAudioNative::startDevice(ObjectID aggregate, ObjectID) { device(aggregate)->start(); }

void PulseProcessAudioNative::stopDevice(ObjectID aggregate, ObjectID) { device(aggregate)->stop(); }

void PulseProcessAudioNative::destroyIOProc(ObjectID aggregate, ObjectID) { device(aggregate)->clearDelivery(); }

void PulseProcessAudioNative::destroyAggregate(ObjectID aggregate) {
    // Only the device entry goes, after destroyDevice has closed the streams; the tap itself stays
    // in taps_.
    device(aggregate)->destroyDevice();
    std::lock_guard guard(lock_);
    devices_.erase(aggregate);
}

void PulseProcessAudioNative::destroyProcessTap(ObjectID id) {
    std::shared_ptr<PulseTap> released;
    {
        std::lock_guard guard(lock_);
        const auto found = taps_.find(id);
        if (found == taps_.end()) throw unknownObject();
        // A tap also enrolled as a device lives on through devices_ until destroyAggregate erases
        // that entry.
        released = std::move(found->second);
        taps_.erase(found);
    }
    // Closed outside the registry lock: closing takes the loop's lock.
}

std::size_t PulseProcessAudioNative::attachedStreams(ObjectID aggregate) {
    return device(aggregate)->attachedStreams();
}

}  // namespace quillon::platform
