/*
 * Gives tests direct access to the private state of a MacHostController and to the internal
 * operations that only its own parts call, so a test can set up a situation without driving the
 * helper through it. Most accessors return non-const references, so a test can both read a field
 * and assign it in place. A few return values or are const, for fields that tests only observe.
 * Fields kept behind a set() are written through the set… methods instead. Every call forwards
 * straight to the one controller the probe refers to and adds no checks of its own.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/input/HostInput.h"
#include "host/session/MacHostController.h"

namespace quillon {

// Reads and arranges the session controller's data model for tests, and calls the
// operations that only the controller's own parts call. The state it arranges is what the
// helper's events or a window selection would have left.
class MacHostControllerProbe {
public:
    // Keeps only a reference: the controller must outlive the probe, and a probe made for one
    // controller can never be pointed at another.
    explicit MacHostControllerProbe(MacHostController& controller) : c_(controller) {}

    std::shared_ptr<TransportSession>& transport() { return c_.transport_; }
    std::shared_ptr<HostVideoCapture>& capture() { return c_.capture_; }
    std::shared_ptr<HostVideoCapture>& startingCapture() { return c_.startingCapture_; }
    std::shared_ptr<ProcessAudio>& audio() { return c_.audio_; }
    std::optional<WindowCatalog::Entry>& selected() { return c_.selected_; }
    std::optional<std::int64_t>& audioPort() { return c_.audioPort_; }
    // Read-only here, unlike the port and timestamp fields next to it.
    std::int64_t surfaceID() const { return c_.surfaceID_; }
    std::optional<std::uint32_t>& videoTimestamp() { return c_.videoTimestamp_; }
    std::optional<std::int64_t>& videoPort() { return c_.videoPort_; }
    std::optional<std::int64_t>& resumedInputID() { return c_.resumedInputID_; }
    std::uint64_t& inputRevisionField() { return c_.inputRevision_; }
    VideoProfile& profile() { return c_.profile_; }
    HostInput& input() { return *c_.input_; }
    // Viewer commands waiting for the one that runs.
    std::size_t queuedCommands() const { return c_.controlQueue_ ? c_.controlQueue_->pending.size() : 0; }
    // The cap on pending commands, for tests that fill the queue to its limit.
    static constexpr std::size_t maxQueuedCommands() { return MacHostController::kMaxQueuedCommands; }
    // The last command waiting, when one waits.
    std::optional<nlohmann::json> lastQueued() const {
        // A missing queue and an empty queue both give nullopt, matching a queuedCommands() of
        // zero.
        if (!c_.controlQueue_ || c_.controlQueue_->pending.empty()) return std::nullopt;
        return c_.controlQueue_->pending.back().message;
    }
    std::vector<MediaResources>& stranded() { return c_.stranded_; }
    std::optional<HostSessionEnd>& sessionEnd() { return c_.sessionEnd_; }
    std::optional<HostEndFollowup>& endFollowup() { return c_.endFollowup_; }
    bool& sessionEndInvalid() { return c_.sessionEndInvalid_; }
    std::optional<std::string>& signalLoss() { return c_.signalLoss_; }
    bool& childConnected() { return c_.childConnected_; }
    bool& childRegistered() { return c_.childRegistered_; }
    bool& childSawViewer() { return c_.childSawViewer_; }
    std::int64_t& roomReclaims() { return c_.roomReclaims_; }
    bool& wantsListening() { return c_.wantsListening_; }
    bool& restartWhenSettled() { return c_.restartWhenSettled_; }
    bool& transitioning() { return c_.transitioning_; }
    bool& releasing() { return c_.releasing_; }
    // Read-only, so a test can check these flags but leaves setting them to the controller.
    bool stopping() const { return c_.stopping_; }
    bool restartAfterRestore() const { return c_.restartAfterRestore_; }
    runtime::Task<void>& rearmTask() { return c_.rearmTask_; }
    runtime::Task<void>& recoveryTask() { return c_.recoveryTask_; }
    runtime::Task<void>& controlTail() { return c_.controlTail_; }
    runtime::Task<bool>& releaseTask() { return c_.releaseTask_; }
    runtime::Task<bool>& endCleanupTask() { return c_.endCleanupTask_; }
    runtime::Task<void>& exitCleanupTask() { return c_.exitCleanupTask_; }
    // The tasks the controller holds and cancels when it ends.
    std::vector<runtime::Task<void>> heldTasks() const {
        std::vector<runtime::Task<void>> tasks;
        // Six fields in a fixed order; any that is not valid() is skipped, so an idle controller
        // gives an empty vector. releaseTask_, endCleanupTask_ and exitCleanupTask_ are not among
        // them.
        for (const auto* task :
             {&c_.rearmTask_, &c_.tick_, &c_.controlTail_, &c_.recoveryTask_, &c_.videoEpochWatch_, &c_.restoreTask_}) {
            if (task->valid()) tasks.push_back(*task);
        }
        return tasks;
    }
    HostRearmBackoff& rearmBackoff() { return c_.rearmBackoff_; }
    HostRecoveryPhase& recoveryPhase() { return c_.recoveryPhase_; }
    std::int64_t& recoveryNumberField() { return c_.recoveryNumber_; }
    std::optional<std::string>& committedWindowID() { return c_.committedWindowID_; }
    std::set<std::uint32_t>& usedVideoSSRC() { return c_.usedVideoSSRC_; }
    SessionGate& gate() { return c_.gate_; }

    // These fields are assigned through their own set() rather than handed out by reference.
    void setLoginState(HostLoginState state) { c_.loginState_.set(state); }
    void setCredentialState(MacHostController::CredentialState state) { c_.credentialState_.set(state); }
    void setListening(bool value) { c_.listening_.set(value); }
    void setConnected(bool value) { c_.connected_.set(value); }
    void setSelectedTitle(std::optional<std::string> title) { c_.selectedTitle_.set(std::move(title)); }
    void setRegistrationWaiter(HostRecoveryEpoch epoch, runtime::OneShot<void> continuation) {
        // Replaces any waiter already held.
        c_.registrationWaiter_ = MacHostController::RegistrationWaiter{epoch, std::move(continuation)};
    }
    bool hasRegistrationWaiter() const { return c_.registrationWaiter_.has_value(); }

    // The forwards below run the controller's internal steps directly: receive treats the event as
    // sent by `child`, and exited treats it as that child's exit with `status`.
    void receive(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child) {
        c_.receive(event, child);
    }
    void exited(std::int32_t status, std::shared_ptr<TransportSession> child) { c_.exited(status, std::move(child)); }
    MediaResources detachSurface() { return c_.detachSurface(); }
    runtime::Awaitable<void> cleanup(MediaResources media) { return c_.cleanup(std::move(media)); }
    runtime::Awaitable<void> retryStranded() { return c_.retryStranded(); }
    std::optional<std::uint64_t> scheduleRearm(bool afterViewer) { return c_.scheduleRearm(afterViewer); }
    void resumeAfterReleaseIfNeeded() { c_.resumeAfterReleaseIfNeeded(); }
    runtime::Awaitable<void> select(std::string windowID, std::optional<VideoProfile> quality, bool explicitSelection) {
        return c_.select(std::move(windowID), std::move(quality), explicitSelection);
    }
    bool scanning() const { return c_.scanning_; }
    runtime::Awaitable<void> ownAndStartAudio(std::shared_ptr<ProcessAudio> audio, std::vector<std::uint32_t> ids) {
        return c_.ownAndStartAudio(std::move(audio), std::move(ids));
    }

private:
    MacHostController& c_;
};

}  // namespace quillon
