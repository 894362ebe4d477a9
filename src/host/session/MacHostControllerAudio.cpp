// Application audio: when a capture may start, owning the one that runs, releasing it when it
// fails, and the background probe of the audio permission. Audio is best effort: nothing here
// stops the picture or reaches the viewer.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/ProcessAudio.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/Log.h"
#include "runtime/Shielded.h"
#include "runtime/Task.h"

namespace quillon {

namespace {

HostFailure audioStillStranded() {
    return HostFailure("AUDIO_STOP_FAILED", "前の音声取得の後始末が完了していません。");
}

}  // namespace

// Every call into the sound server runs on the blocking pool and is awaited: a server that is
// slow or hung delays the sound, never the viewer's input or the rest of the main thread. After
// each wait the window must still be the one selected in the same generation.
runtime::Awaitable<void> MacHostController::ensureAudio(WindowCatalog::Entry entry) {
    auto self = shared_from_this();
    if (!stranded_.empty()) throw audioStillStranded();
    if (audio_ || !audioPort_) co_return;

    const auto generation = gate_.generation;
    auto native = services_.audioNative;
    const auto pid = entry.pid;
    auto listing = [native, pid] { return ProcessAudio::audioProcessIDs(*native, pid); };
    const auto processIDs = co_await runtime::runBlocking(std::move(listing), services_.blocking);
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled || gate_.generation != generation || !selected_ || selected_->id != entry.id) co_return;
    if (!stranded_.empty()) throw audioStillStranded();
    if (audio_ || !audioPort_) co_return;

    if (processIDs.empty() || !audioPermissionSettled(entry.pid, processIDs.front())) {
        show("選んだアプリの音声出力を待っています");
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto audio = ProcessAudio::create(entry.pid, *audioPort_, *services_.network, services_.audioNative,
                                          services_.audioEncodeExecutor);
        co_await ownAndStartAudio(std::move(audio), processIDs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        audioPermission_.set(AudioPermission::failed);
        audioLog_->error("start skipped: {}", ErrorText::diagnostic(failure));
    }
}

runtime::Awaitable<void> MacHostController::ownAndStartAudio(std::shared_ptr<ProcessAudio> audio,
                                                             std::vector<std::uint32_t> processIDs) {
    auto self = shared_from_this();
    if (audio_ || !stranded_.empty()) throw audioStillStranded();

    routeFailures(audio, &MacHostController::audio_, &MacHostController::audioFailed);
    audio_ = audio;

    const auto count = processIDs.size();
    std::exception_ptr startFailure;
    try {
        auto starting = [audio, processIDs] { audio->start(processIDs); };
        co_await runtime::runBlocking(std::move(starting), services_.blocking);
    } catch (...) {
        startFailure = std::current_exception();
    }
    // A release that took the capture off meanwhile stops it itself, after this start.
    if (audio_ != audio) co_return;
    if (!startFailure) {
        audioLog_->info("started processes={}", count);
        show("選んだ窓の映像と音声を配信しています");
        co_return;
    }

    std::exception_ptr stopFailure;
    try {
        co_await stopAudio(audio);
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (audio_ == audio) audio_.reset();
    if (!stopFailure) std::rethrow_exception(startFailure);
    stranded_.push_back(MediaResources{nullptr, audio});
    const auto start = ErrorText::diagnostic(startFailure);
    const auto cleanup = ErrorText::diagnostic(stopFailure);
    audioLog_->error("start={} cleanup={}", start, cleanup);
    throw HostFailure("AUDIO_STOP_FAILED", "音声開始: " + start + "、後始末: " + cleanup);
}

runtime::Awaitable<void> MacHostController::stopAudio(std::shared_ptr<ProcessAudio> audio) {
    auto stopping = [audio] { audio->stop(); };
    auto work = runtime::runBlocking(std::move(stopping), services_.blocking);
    co_await runtime::shielded(std::move(work));
}

void MacHostController::audioFailed(const HostFailure& failure) {
    audioPermission_.set(AudioPermission::failed);
    audioLog_->error("stopped: {}", failure.message());
    if (!audio_) return;
    auto audio = std::move(audio_);
    audio_.reset();
    std::erase_if(failedAudioStops_, [](const runtime::Task<void>& task) { return task.isDone(); });
    failedAudioStops_.push_back(
        runtime::Task<void>::spawn(services_.mainExecutor, stopFailedAudio(weak_from_this(), std::move(audio))));
}

runtime::Awaitable<void> MacHostController::stopFailedAudio(std::weak_ptr<MacHostController> weak,
                                                            std::shared_ptr<ProcessAudio> audio) {
    auto self = weak.lock();
    if (!self) co_return;
    // A release like any other: bounded, and a failed one leaves the audio stranded.
    MediaResources media{nullptr, std::move(audio)};
    const auto failure = co_await self->cleanupFailure(std::move(media));
    if (failure) self->audioLog_->error("stop after failure: {}", ErrorText::diagnostic(failure));
}

bool MacHostController::audioPermissionSettled(std::int32_t pid, std::uint32_t processID) {
    switch (audioPermission_.get()) {
        case AudioPermission::settled: return true;
        case AudioPermission::unknown:
            audioPermission_.set(AudioPermission::probing);
            runtime::Task<void>::spawn(services_.mainExecutor, runAudioProbe(weak_from_this(), probeAudioPermission,
                                                                             services_.blocking, pid, processID));
            return false;
        case AudioPermission::probing:
        case AudioPermission::failed: return false;
    }
    return false;
}

runtime::Awaitable<void> MacHostController::runAudioProbe(std::weak_ptr<MacHostController> weak,
                                                          AudioPermissionProbe probe, runtime::BlockingPool* pool,
                                                          std::int32_t pid, std::uint32_t processID) {
    std::exception_ptr error;
    try {
        // Named, not a temporary inside the co_await: GCC 12 ends such a temporary's copy of the
        // probe while the pool still holds one that shares its storage.
        auto job = [probe, pid, processID] { probe(pid, processID); };
        co_await runtime::runBlocking(std::move(job), pool);
    } catch (...) {
        error = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (!error) {
        self->audioPermission_.set(AudioPermission::settled);
        self->audioLog_->info("permission settled");
        co_return;
    }
    // With a viewer watching, a failed probe is not repeated on its own.
    self->audioPermission_.set(self->connected_.get() ? AudioPermission::failed : AudioPermission::unknown);
    self->audioLog_->error("permission probe: {}", ErrorText::diagnostic(error));
}

void MacHostController::recheckAudioPermission() {
    const auto state = audioPermission_.get();
    if (state != AudioPermission::unknown && state != AudioPermission::failed) return;
    runtime::Task<void>::spawn(services_.mainExecutor,
                               runRecheck(weak_from_this(), anyAudioProcess, services_.blocking));
}

runtime::Awaitable<void> MacHostController::runRecheck(std::weak_ptr<MacHostController> weak,
                                                       AudioProcessFinder finder, runtime::BlockingPool* pool) {
    std::optional<std::pair<std::int32_t, std::uint32_t>> found;
    try {
        auto job = [finder] { return finder(); };
        found = co_await runtime::runBlocking(std::move(job), pool);
    } catch (...) {
        co_return;
    }
    auto self = weak.lock();
    if (!self || !found) co_return;
    // A probe may have begun while the sound server answered.
    const auto state = self->audioPermission_.get();
    if (state != AudioPermission::unknown && state != AudioPermission::failed) co_return;
    self->audioPermission_.set(AudioPermission::unknown);
    self->audioPermissionSettled(found->first, found->second);
}

}  // namespace quillon
