#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "host/login/HostLoginState.h"
#include "host/media/VideoProfile.h"
#include "host/media/WindowCatalog.h"
#include "host/session/HostEndFollowup.h"
#include "host/session/HostRearmBackoff.h"
#include "host/session/HostRecoveryEpoch.h"
#include "host/session/HostRecoveryPhase.h"
#include "host/session/HostSessionEnd.h"
#include "host/session/MacHostControllerServices.h"
#include "host/session/MediaResources.h"
#include "host/session/SessionGate.h"
#include "host/session/TransportSession.h"
#include "runtime/Observable.h"
#include "runtime/OneShot.h"
#include "runtime/Task.h"

namespace spdlog {
class logger;
}

namespace quillon {

class HostFailure;
class HostInput;
class HostJoinModel;
class HostLoginService;
class HostVideoCapture;
class ControlCommand;
class ProcessAudio;

// The host's session controller: owns the login service, the transport helper of the current
// listen, the window catalog, remote input and the selected window's media, and decides
// whether the host listens, serves a viewer or listens again.
//
// Threads: everything runs on the main executor of its services, and every hook it installs
// (helper events and exit, media failures, the permission probe's result) comes back there
// before it touches anything. No locks. Work that suspends records the counters that concern
// it (the gate, the input, restore and catalog revisions, the recovery number) and acts after
// each wait only while they are unchanged.
//
// Lifetime: made shared by `create` and kept by the shell for the life of the process. Tasks
// that hold it weakly end quietly once it is gone; a stop and an exit clean-up keep it until
// they end.
class MacHostController : public std::enable_shared_from_this<MacHostController> {
public:
    enum class CredentialState { checking, ready, missing, failed, stopped };
    enum class AudioPermission { unknown, probing, settled, failed };

    using Services = MacHostControllerServices;
    // Opens and closes a throw-away capture of one process; throws when that fails.
    using AudioPermissionProbe = std::function<void(std::int32_t pid, std::uint32_t processID)>;
    // The first process with sound other than the host: (pid, process object id), or none.
    using AudioProcessFinder = std::function<std::optional<std::pair<std::int32_t, std::uint32_t>>()>;

    // The components a caller may choose. The login service, the catalog and the input are
    // required (the composition root builds the defaults over the platform); without STUN
    // addresses the connection file is read at every listen; without an executable the helper
    // is libexec/quillon/Quillon.Transport beside the host.
    struct Components {
        std::shared_ptr<HostLoginService> login;
        std::optional<std::vector<std::string>> stunURLs;
        std::optional<std::filesystem::path> transportExecutable;
        std::unique_ptr<WindowCatalog> catalog;
        std::unique_ptr<HostInput> input;
    };

    // The largest correction of the signing clock a helper's time report may make.
    static constexpr std::chrono::hours maxSigningClockCorrection{24};
    static constexpr const char* defaultTransportName = "Quillon.Transport";

    static std::shared_ptr<MacHostController> create(Services services, Components components);
    ~MacHostController();
    MacHostController(const MacHostController&) = delete;
    MacHostController& operator=(const MacHostController&) = delete;

    // Shown by the panel and the menu; written only by the controller.
    const runtime::Observable<std::string>& status() const noexcept { return status_; }
    const runtime::Observable<CredentialState>& credentialState() const noexcept { return credentialState_; }
    const runtime::Observable<HostLoginState>& loginState() const noexcept { return loginState_; }
    const runtime::Observable<bool>& listening() const noexcept { return listening_; }
    const runtime::Observable<bool>& connected() const noexcept { return connected_; }
    const runtime::Observable<std::optional<std::string>>& selectedTitle() const noexcept { return selectedTitle_; }
    const runtime::Observable<AudioPermission>& audioPermission() const noexcept { return audioPermission_; }

    // Whether the controller owns work that a loss of permissions must stop.
    bool hasTransport() const noexcept { return transport_ != nullptr; }
    bool isRestoring() const noexcept { return restoreTask_.valid(); }

    // The join screen's model, made on first use and kept for the controller's life.
    std::shared_ptr<HostJoinModel> join();

    // Reads the login state again when the credentials are still being checked or were
    // stopped; listens when this computer is admitted.
    void restore();

    // Starts a transport helper. Throws HostFailure (or the error of the connection file or of
    // the launch) and then changes nothing; does nothing while a helper of this controller runs.
    void listen();

    // Ends all work (re-listen, restore, recovery, commands, media, the helper). False when
    // the release could not be confirmed (the status says why) or a stop is already running.
    runtime::Awaitable<bool> stop();

    // Stops, then signs out. Throws HostFailure "CAPTURE_STOP_FAILED" when the stop could not
    // be confirmed (nothing is signed out then), or HostLoginFailure after signing out when the
    // login service failed.
    runtime::Awaitable<void> signOut();

    // The join model's success: admitted and ready, then listening.
    void markAdmitted();

    // Sets the status line to the translation of `text`.
    void show(std::string_view text);

    // Corrects the login service's signing clock to the service time `serverMillis` when that
    // lies within maxSigningClockCorrection of this computer's clock; true when applied.
    bool correctSigningClock(std::int64_t serverMillis);

    // Application audio (best effort; see the .cpp for the rules).
    AudioPermissionProbe probeAudioPermission;
    AudioProcessFinder anyAudioProcess;
    // Waits for the sound server off the main thread.
    runtime::Awaitable<void> ensureAudio(WindowCatalog::Entry entry);
    bool audioPermissionSettled(std::int32_t pid, std::uint32_t processID);
    void recheckAudioPermission();
    // For the shell, before it asks for a fresh probe.
    void setAudioPermission(AudioPermission state) { audioPermission_.set(state); }

    // The fences, for the parts that check them.
    const SessionGate& gate() const noexcept { return gate_; }
    std::uint64_t inputRevision() const noexcept { return inputRevision_; }
    std::uint64_t restoreRevision() const noexcept { return restoreRevision_; }
    std::int64_t recoveryNumber() const noexcept { return recoveryNumber_; }
    WindowCatalog& catalog() noexcept { return *catalog_; }
    HostInput& input() noexcept { return *input_; }

    // True while `generation` is current, a viewer is connected, no stop runs, the task is not
    // cancelled and the helper (`child`, else the current one) still owns the gate.
    bool active(std::uint64_t generation, const std::shared_ptr<TransportSession>& child, bool cancelled) const;
    // The same for a viewer command queued under `peerGeneration` by helper `child`.
    bool peerActive(std::uint64_t peerGeneration, const std::shared_ptr<TransportSession>& child, bool cancelled) const;

private:
    friend class MacHostControllerProbe;  // tests read and arrange the data model

    struct RegistrationWaiter {
        HostRecoveryEpoch epoch;
        runtime::OneShot<void> continuation;
    };

    // What an exit clean-up remembers of the listen that ended.
    struct ExitSnapshot {
        std::optional<HostSessionEnd> ending;
        bool invalid = false;
        std::uint64_t generation = 0;
        std::optional<std::string> lostSignal;
        bool registered = false;
        bool sawViewer = false;
        bool followupComplete = false;
    };

    MacHostController(Services services, Components components);

    void setStatusText(std::string text) { status_.set(std::move(text)); }
    std::filesystem::path transportPath() const;
    std::shared_ptr<TransportSession> makeTransport();
    void installHooks(const std::shared_ptr<TransportSession>& session);
    bool letGoOfLeftoverHelper();
    static runtime::Awaitable<void> stopFailedStart(std::shared_ptr<MacHostController> self,
                                                    std::shared_ptr<TransportSession> session);
    static runtime::Awaitable<void> runRestore(std::weak_ptr<MacHostController> weak,
                                               std::shared_ptr<HostLoginService> login, std::uint64_t revision);

    // Helper events (MacHostControllerEvents.cpp, MacHostControllerStatus.cpp).
    void receive(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child);
    void receiveMediaReady(const nlohmann::json& event);
    void receiveStatus(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child);
    void connectedStatus(const std::shared_ptr<TransportSession>& child);
    void receiveError(const nlohmann::json& event);
    void recordSignalLoss(const std::string& code, std::optional<std::int64_t> serverMillis);
    void receiveSessionEnd(const nlohmann::json& event);
    void receiveControl(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child);
    void receiveVideoEpoch(const nlohmann::json& event);
    void receiveRegistration(const nlohmann::json& event);
    void receiveRecoveryVideo(const nlohmann::json& event, const std::shared_ptr<TransportSession>& child);
    void receiveKeyframeRequest(const nlohmann::json& event);
    void receiveStats(const nlohmann::json& event);
    // Rejects the helper's events from now on with the message of `code` and `detail` (the
    // message of a failure raised with them), or with the description of the failure being
    // handled.
    void reject(std::string_view code, std::string_view detail);
    void rejectWithCurrentFailure();
    // Ends the listen after a helper event that cannot be accepted: only the first of a listen
    // acts; every later event of that helper is ignored.
    void rejectTransportEvent(std::string message, bool rearm);
    static runtime::Awaitable<void> stopAfterRejection(std::weak_ptr<MacHostController> weak, std::string message,
                                                       bool rearm);
    // The helper reported that this computer is no longer admitted.
    void removedFromEntry();
    static runtime::Awaitable<bool> endCleanup(std::weak_ptr<MacHostController> weak, runtime::Task<void> recovery,
                                               runtime::Task<bool> release, MediaResources media);
    static runtime::Awaitable<void> publishAfterConnect(std::shared_ptr<MacHostController> self,
                                                        std::shared_ptr<TransportSession> child,
                                                        std::uint64_t generation);

    // Viewer commands (MacHostControllerCommands.cpp, MacHostControllerResume.cpp).
    struct QueuedCommand {
        nlohmann::json message;
        std::shared_ptr<TransportSession> child;
        std::uint64_t peerTicket = 0;
        std::uint64_t inputRevision = 0;
        // Releases everything held, in the place of releases that found the queue full.
        bool releaseStandIn = false;
    };
    // The commands one runner executes in arrival order; a cancelled runner's queue is
    // dropped with it.
    struct ControlQueue {
        std::deque<QueuedCommand> pending;
        bool accepting = true;    // false once its runner has ended
        std::size_t refused = 0;  // commands turned away while the queue was full
    };
    // The commands waiting behind the running one. A command may wait for the helper's own
    // events, so the helper's output is read however long the queue grows: this bound, not
    // the link's, keeps a viewer's flood from growing without end.
    static constexpr std::size_t kMaxQueuedCommands = 1024;
    // Commands that let go of held input may wait beyond that bound, up to this one, so that a
    // press accepted before the queue filled still gets its release.
    static constexpr std::size_t kMaxQueuedReleases = 2 * kMaxQueuedCommands;
    void queueControl(nlohmann::json message, const std::shared_ptr<TransportSession>& child);
    // Answers a command that found the queue full, and keeps a release's effect in its place.
    void turnAway(ControlQueue& queue, QueuedCommand command, bool releases);
    // True when `next` may take the place of `waiting`, the last command not yet started.
    static bool supersedes(const QueuedCommand& next, const QueuedCommand& waiting);
    static runtime::Awaitable<void> drainControl(std::weak_ptr<MacHostController> weak,
                                                 std::shared_ptr<ControlQueue> queue);
    // Cancels the runner and drops its queue; gives the runner to wait for, if there was one.
    runtime::Task<void> cancelControlTail();
    runtime::Awaitable<void> control(nlohmann::json message, std::shared_ptr<TransportSession> child,
                                     std::uint64_t peerTicket);
    runtime::Awaitable<void> execute(ControlCommand command, std::shared_ptr<TransportSession> child,
                                     std::uint64_t peerTicket);
    void executeInput(const ControlCommand& command);
    void resumeInput(const ControlCommand& command);
    void answerFailure(std::exception_ptr failure, std::optional<std::int64_t> id);
    // Only `resume_input` and `release_all` run while a recovery generation is switching.
    bool inputOpen() const noexcept;

    // Messages to the viewer (MacHostControllerReplies.cpp).
    runtime::Awaitable<void> publishWindows(std::uint64_t generation);
    void publishState(std::optional<std::int64_t> width = std::nullopt,
                      std::optional<std::int64_t> height = std::nullopt,
                      std::optional<VideoProfile> quality = std::nullopt);
    void sendError(std::optional<std::int64_t> id, const std::string& code, const std::string& message);
    void send(const nlohmann::json& message);

    // Window selection (MacHostControllerSelection.cpp).
    runtime::Awaitable<void> select(std::string windowID, std::optional<VideoProfile> quality, bool explicitSelection);
    // Undoes a selection that failed after its window was found, and gives the failure back.
    runtime::Awaitable<void> abandonSelection(std::exception_ptr failure, std::shared_ptr<HostVideoCapture> capture,
                                              std::uint64_t generation, std::shared_ptr<TransportSession> child);
    std::uint32_t uniqueVideoSSRC();
    std::shared_ptr<HostVideoCapture> makeCapture(const WindowCatalog::Entry& entry, const VideoProfile& profile,
                                                  std::uint32_t ssrc);
    // Gives a fresh capture its failure hook and makes it the current and the starting capture.
    void ownStartingCapture(std::shared_ptr<HostVideoCapture> capture);
    // Hands `source`'s failure reports, which arrive on its own threads, to `onFailure` on the
    // main executor, as long as `source` is still the one `current` holds.
    template <class Source>
    void routeFailures(const std::shared_ptr<Source>& source, std::shared_ptr<Source> MacHostController::*current,
                       void (MacHostController::*onFailure)(const HostFailure&));

    // Capture failures and the releases after them (MacHostControllerCaptureFailure.cpp).
    void captureFailed(const HostFailure& failure);
    static runtime::Awaitable<bool> legacyRelease(std::weak_ptr<MacHostController> weak, MediaResources media,
                                                  std::uint64_t generation, HostFailure failure);
    static runtime::Awaitable<void> resumedRelease(std::weak_ptr<MacHostController> weak,
                                                   std::shared_ptr<TransportSession> child, HostFailure failure);
    static runtime::Awaitable<bool> tearDownRelease(std::weak_ptr<MacHostController> weak, MediaResources media);
    // Takes a recovery generation back to a picture without a window; never fails (a failure
    // ends the helper session).
    runtime::Awaitable<void> returnToEmptySurface(std::shared_ptr<TransportSession> child);

    // Recovery generations and the heartbeat (MacHostControllerRecovery.cpp,
    // MacHostControllerHeartbeat.cpp).
    void beginRecovery(const std::shared_ptr<TransportSession>& child, bool disconnected);
    static runtime::Awaitable<void> changeGeneration(std::weak_ptr<MacHostController> weak,
                                                     runtime::Task<void> previous, runtime::Task<void> commands,
                                                     runtime::Task<bool> release, std::int64_t number,
                                                     std::shared_ptr<TransportSession> child, MediaResources media);
    bool generationCurrent(std::int64_t number, const std::shared_ptr<TransportSession>& child, bool cancelled) const;
    void resumeRecoveryPreparation(const std::shared_ptr<TransportSession>& child);
    static runtime::Awaitable<void> runRecoveryPreparation(std::weak_ptr<MacHostController> weak,
                                                           std::shared_ptr<TransportSession> child, std::int64_t number,
                                                           std::optional<std::string> windowID, VideoProfile profile);
    void commitRecoveryIfReady(const std::shared_ptr<TransportSession>& child);

    // Preparing a generation and switching windows in recovery (MacHostControllerPreparation.cpp).
    runtime::Awaitable<void> prepareRecovery(std::shared_ptr<TransportSession> child, std::int64_t number,
                                             std::optional<std::string> desiredID, VideoProfile selectedProfile,
                                             bool explicitSelection);
    // The generation being prepared is still the newest and may go on.
    bool preparationCurrent(std::int64_t number, const std::shared_ptr<TransportSession>& child, bool cancelled) const;
    runtime::Awaitable<void> awaitRegistration(HostRecoveryEpoch epoch);
    runtime::Awaitable<void> startPreparedCapture(std::shared_ptr<TransportSession> child, std::int64_t number,
                                                  std::shared_ptr<HostVideoCapture> capture);
    runtime::Awaitable<void> selectDuringRecovery(std::string windowID, std::optional<VideoProfile> quality,
                                                  bool explicitSelection);
    // Ends the session when the helper never reports the video epoch of generation `epoch`.
    void watchVideoEpoch(const std::shared_ptr<TransportSession>& child, HostRecoveryEpoch epoch);
    static runtime::Awaitable<void> videoEpochDeadline(std::weak_ptr<MacHostController> weak,
                                                       std::weak_ptr<TransportSession> child, HostRecoveryEpoch epoch,
                                                       std::chrono::nanoseconds wait);

    void installHeartbeat(const std::shared_ptr<TransportSession>& child);
    void cancelHeartbeat();
    static runtime::Awaitable<void> heartbeatTimer(std::weak_ptr<MacHostController> weak,
                                                   std::weak_ptr<TransportSession> child, std::uint64_t ticket,
                                                   std::chrono::nanoseconds interval);
    void heartbeat();
    static runtime::Awaitable<void> windowCheck(std::shared_ptr<MacHostController> self, std::uint64_t generation,
                                                WindowCatalog::Entry seen);
    // Starts the application's sound when it can; a sound problem is only logged.
    runtime::Awaitable<void> ensureAudioQuietly(WindowCatalog::Entry entry);

    // The work of a listen that is ending: the recovery (cancelled) and the release still running.
    struct EndingWork {
        runtime::Task<void> recovery;
        runtime::Task<bool> release;
    };
    // Fences off everything the ending listen started — the gate, list and input revisions move on,
    // the recovery is cancelled and its registration wait failed — and hands back what is still
    // running, for the clean-up to wait for.
    EndingWork fenceEndingListen();

    // Helper exit.
    void exited(std::int32_t status, std::shared_ptr<TransportSession> child);
    static runtime::Awaitable<void> exitCleanup(std::shared_ptr<MacHostController> self,
                                                std::shared_ptr<TransportSession> child, std::int32_t status,
                                                ExitSnapshot snapshot, MediaResources media,
                                                runtime::Task<void> recovery, runtime::Task<bool> release,
                                                runtime::Task<bool> endCleanup);
    void exitDecision(const std::shared_ptr<TransportSession>& child, std::int32_t status, const ExitSnapshot& snapshot,
                      bool released);
    void showRelistenMessage(const std::string& lostSignal, std::uint64_t delay);
    // Listening is given up because a cancelled recovery outlived its bound: the user learns
    // of it as of a failed release after a session's end.
    void showUnsettledRelease();

    // Re-listening.
    std::optional<std::uint64_t> scheduleRearm(bool afterViewer);
    static runtime::Awaitable<void> rearmTimer(std::weak_ptr<MacHostController> weak, std::uint64_t delay,
                                               std::uint64_t generation, runtime::Sleeper sleep);
    void resumeAfterReleaseIfNeeded();

    // Media release.
    MediaResources detachSurface();
    // Stops the media, shielded from the caller and within `releaseWait`; see the .cpp.
    runtime::Awaitable<void> cleanup(MediaResources media);
    static runtime::Awaitable<void> stopMedia(std::shared_ptr<MacHostController> self, MediaResources media);
    // The same, with its failure handed back (none when everything stopped) for callers that go on.
    runtime::Awaitable<std::exception_ptr> cleanupFailure(MediaResources media);
    // Ends a release: the media stopped, the release flag cleared, a failure shown; true when all stopped.
    runtime::Awaitable<bool> releaseMedia(MediaResources media);
    runtime::Awaitable<void> retryStranded();
    // Waits for a cancelled task to end, at most the release it may be inside and then
    // `cancelledTaskWait`; false when it did not.
    runtime::Awaitable<bool> settleCancelled(runtime::Task<void> task, std::string what);
    // A release's result, where a failure of the release task counts as false.
    static runtime::Awaitable<bool> resultOf(runtime::Task<bool> task);

    // Application audio.
    runtime::Awaitable<void> ownAndStartAudio(std::shared_ptr<ProcessAudio> audio,
                                              std::vector<std::uint32_t> processIDs);
    void audioFailed(const HostFailure& failure);
    // Stops a capture on the blocking pool, shielded from the caller's cancellation.
    runtime::Awaitable<void> stopAudio(std::shared_ptr<ProcessAudio> audio);
    static runtime::Awaitable<void> stopFailedAudio(std::weak_ptr<MacHostController> weak,
                                                    std::shared_ptr<ProcessAudio> audio);
    static runtime::Awaitable<void> runRecheck(std::weak_ptr<MacHostController> weak, AudioProcessFinder finder,
                                               runtime::BlockingPool* pool);
    static runtime::Awaitable<void> runAudioProbe(std::weak_ptr<MacHostController> weak, AudioPermissionProbe probe,
                                                  runtime::BlockingPool* pool, std::int32_t pid,
                                                  std::uint32_t processID);

    // The data model, in the order of its table.
    runtime::Observable<std::string> status_;
    runtime::Observable<CredentialState> credentialState_{CredentialState::checking};
    runtime::Observable<HostLoginState> loginState_{HostLoginState::signedOut};
    runtime::Observable<bool> listening_{false};
    runtime::Observable<bool> connected_{false};
    runtime::Observable<std::optional<std::string>> selectedTitle_;
    const std::shared_ptr<HostLoginService> login_;
    const std::optional<std::vector<std::string>> stunURLs_;
    const std::optional<std::filesystem::path> transportExecutable_;
    runtime::Task<void> restoreTask_;
    std::uint64_t restoreRevision_ = 0;
    bool restartAfterRestore_ = false;
    const std::unique_ptr<WindowCatalog> catalog_;
    const std::shared_ptr<spdlog::logger> catalogLog_;
    const std::shared_ptr<spdlog::logger> transportLog_;
    const std::shared_ptr<spdlog::logger> audioLog_;
    const std::unique_ptr<HostInput> input_;
    std::shared_ptr<TransportSession> transport_;
    std::shared_ptr<HostVideoCapture> capture_;
    std::shared_ptr<ProcessAudio> audio_;
    runtime::Observable<AudioPermission> audioPermission_{AudioPermission::unknown};
    std::optional<WindowCatalog::Entry> selected_;
    std::int64_t surfaceID_ = 0;
    std::optional<std::uint32_t> videoTimestamp_;
    std::optional<std::int64_t> videoPort_;
    std::optional<std::int64_t> audioPort_;
    VideoProfile profile_ = VideoProfile::standard();
    runtime::Task<void> tick_;
    bool scanning_ = false;
    runtime::Task<void> controlTail_;
    std::shared_ptr<ControlQueue> controlQueue_;  // the tail's queue
    std::optional<HostSessionEnd> sessionEnd_;
    bool sessionEndInvalid_ = false;
    std::optional<std::string> signalLoss_;
    std::optional<HostEndFollowup> endFollowup_;
    bool childConnected_ = false;
    bool childRegistered_ = false;
    bool childSawViewer_ = false;
    std::int64_t roomReclaims_ = 0;
    runtime::Task<bool> endCleanupTask_;
    bool wantsListening_ = false;
    runtime::Task<void> rearmTask_;
    HostRearmBackoff rearmBackoff_;
    SessionGate gate_;
    bool stopping_ = false;
    std::vector<MediaResources> stranded_;
    bool transitioning_ = false;
    std::shared_ptr<HostVideoCapture> startingCapture_;
    bool restartWhenSettled_ = false;
    bool releasing_ = false;
    runtime::Task<bool> releaseTask_;
    HostRecoveryPhase recoveryPhase_;
    runtime::Task<void> recoveryTask_;
    std::optional<RegistrationWaiter> registrationWaiter_;
    runtime::Task<void> videoEpochWatch_;
    std::int64_t recoveryNumber_ = 0;
    std::uint64_t inputRevision_ = 0;
    std::optional<std::string> committedWindowID_;
    std::optional<std::int64_t> resumedInputID_;
    std::set<std::uint32_t> usedVideoSSRC_;
    std::shared_ptr<HostJoinModel> join_;

    const Services services_;
    // The last exit clean-up, so that its end can be awaited.
    runtime::Task<void> exitCleanupTask_;
    // Stops of audio captures that failed while running; a stop waits for them.
    std::vector<runtime::Task<void>> failedAudioStops_;
};

template <class Source>
void MacHostController::routeFailures(const std::shared_ptr<Source>& source,
                                      std::shared_ptr<Source> MacHostController::*current,
                                      void (MacHostController::*onFailure)(const HostFailure&)) {
    std::weak_ptr<MacHostController> weakSelf = weak_from_this();
    std::weak_ptr<Source> weakSource = source;
    auto main = services_.mainExecutor;
    source->setOnFailure([weakSelf, weakSource, current, onFailure, main](const HostFailure& failure) {
        asio::post(main, [weakSelf, weakSource, current, onFailure, failure] {
            auto self = weakSelf.lock();
            auto reporter = weakSource.lock();
            if (self && reporter && (*self).*current == reporter) ((*self).*onFailure)(failure);
        });
    });
}

}  // namespace quillon
