// Selecting the streamed window: the old picture goes first, then the window is found in a
// fresh listing, targeted for input and captured under a new SSRC, with its application's
// sound when that can start. A capture whose start is pending belongs to the selection that
// started it, which stops it itself when the controller has moved on meanwhile.

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/input/HostInput.h"
#include "host/input/InputTarget.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

// The steps of a selection, timed by the log's own stamps, for anyone asking why a picture
// was slow to come.
void step(const char* what) { runtime::log::get("Selection")->debug("{}", what); }

HostFailure selectionCancelled() { return HostFailure("OPERATION_CANCELLED", "窓の選択は中断されました。"); }

std::uint32_t systemSSRC() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> range(1, std::numeric_limits<std::uint32_t>::max());
    return range(device);
}

}  // namespace

runtime::Awaitable<void> MacHostController::select(std::string windowID, std::optional<VideoProfile> quality,
                                                   bool explicitSelection) {
    auto self = shared_from_this();
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::legacy) {
        co_await selectDuringRecovery(std::move(windowID), std::move(quality), explicitSelection);
        co_return;
    }
    if (!connected_.get() || stopping_ || transitioning_ || releasing_ || !stranded_.empty() || !transport_ ||
        !videoPort_) {
        throw HostFailure("INPUT_UNAVAILABLE", "直接接続がありません。");
    }
    transitioning_ = true;
    const auto child = transport_;
    const auto generation = ++gate_.generation;
    catalog_->advanceRefreshRevision();
    const VideoProfile chosen = quality ? *quality : profile_;

    // Until the window is found, a failure leaves nothing of this selection behind.
    std::optional<WindowCatalog::Entry> entry;
    std::exception_ptr early;
    try {
        auto media = detachSurface();
        publishState();
        co_await cleanup(std::move(media));
        step("previous picture released");
        const bool cancelledAfterCleanup = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterCleanup)) throw selectionCancelled();
        const auto entries = co_await catalog_->refresh();
        step("window listed");
        const bool cancelledAfterListing = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterListing)) throw selectionCancelled();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const WindowCatalog::Entry& listed) { return listed.id == windowID; });
        if (found == entries.end()) throw HostFailure("WINDOW_NOT_FOUND", "一覧を更新して窓を選んでください。");
        entry = *found;
    } catch (...) {
        early = std::current_exception();
    }
    if (early) {
        transitioning_ = false;
        resumeAfterReleaseIfNeeded();
        std::rethrow_exception(early);
    }

    std::shared_ptr<HostVideoCapture> capture;
    std::exception_ptr failure;
    try {
        auto target = InputTarget::of(*entry);
        co_await input_->select(std::move(target));
        step("window raised and targeted");
        // Raising the window waits for the desktop; a stop or a newer selection meanwhile must
        // not find a capture made after it.
        const bool cancelledAfterRaise = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterRaise)) throw selectionCancelled();
        const auto window = input_->targetWindow();
        if (!window) throw HostFailure("WINDOW_UNAVAILABLE", "選んだ窓の寿命を確認できませんでした。");
        catalog_->markSelected(*entry, *window);

        selected_ = *entry;
        selectedTitle_.set(entry->title);
        const auto fitted = chosen.size(entry->frame);
        publishState(fitted.width, fitted.height, chosen);

        capture = makeCapture(*entry, chosen, uniqueVideoSSRC());
        step("capture made");
        ownStartingCapture(capture);
        publishState(std::nullopt, std::nullopt, chosen);
        co_await capture->start();
        step("capture started");
        const bool cancelledAfterStart = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterStart) || capture_ != capture) throw selectionCancelled();
        startingCapture_.reset();
        co_await ensureAudio(*entry);

        co_await publishWindows(generation);
        const bool cancelledAfterList = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterList) || capture_ != capture) throw selectionCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await abandonSelection(failure, std::move(capture), generation, child);
        std::rethrow_exception(failure);
    }

    profile_ = chosen;
    committedWindowID_ = windowID;
    publishState();
    show("選んだ窓を配信しています");
    transitioning_ = false;
    resumeAfterReleaseIfNeeded();
}

runtime::Awaitable<void> MacHostController::abandonSelection(std::exception_ptr failure,
                                                             std::shared_ptr<HostVideoCapture> capture,
                                                             std::uint64_t generation,
                                                             std::shared_ptr<TransportSession> child) {
    auto self = shared_from_this();
    const bool owned = capture && startingCapture_ == capture;
    if (owned) startingCapture_.reset();

    const auto stopFailed = [&](const char* what, const std::exception_ptr& stopFailure) {
        const auto detail = "選択: " + ErrorText::diagnostic(failure) + what + ErrorText::diagnostic(stopFailure);
        show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
    };

    if (gate_.generation == generation && transport_ == child && !stopping_) {
        // Nobody has taken over: the surface goes back to empty, this capture with it.
        committedWindowID_.reset();
        const auto emptied = ++gate_.generation;
        catalog_->advanceRefreshRevision();
        auto media = detachSurface();
        publishState();
        std::exception_ptr stopFailure = co_await cleanupFailure(std::move(media));
        if (stopFailure) stopFailed("、取得の後始末: ", stopFailure);
        co_await publishWindows(emptied);
    } else if (owned) {
        // Whoever took over left the starting capture to us; it must not stay current once
        // stopped.
        if (capture_ == capture) capture_.reset();
        MediaResources alone{capture, nullptr};
        std::exception_ptr stopFailure = co_await cleanupFailure(std::move(alone));
        if (stopFailure) stopFailed("、中断した窓の後始末: ", stopFailure);
    }
    transitioning_ = false;
    resumeAfterReleaseIfNeeded();
}

std::uint32_t MacHostController::uniqueVideoSSRC() {
    for (;;) {
        const std::uint32_t candidate = services_.drawSSRC ? services_.drawSSRC() : systemSSRC();
        if (candidate == 0 || usedVideoSSRC_.contains(candidate)) continue;
        usedVideoSSRC_.insert(candidate);
        return candidate;
    }
}

std::shared_ptr<HostVideoCapture> MacHostController::makeCapture(const WindowCatalog::Entry& entry,
                                                                 const VideoProfile& profile, std::uint32_t ssrc) {
    if (!videoPort_) throw HostFailure("INVALID_PORT", "映像の受け口がありません。");
    return services_.makeVideoCapture(entry.window, entry.frame, profile, *videoPort_, ssrc);
}

void MacHostController::ownStartingCapture(std::shared_ptr<HostVideoCapture> capture) {
    routeFailures(capture, &MacHostController::capture_, &MacHostController::captureFailed);
    capture_ = capture;
    startingCapture_ = std::move(capture);
}

}  // namespace quillon
