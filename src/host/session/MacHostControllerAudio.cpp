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

namespace quillon {

namespace {

HostFailure audioStillStranded() {
    return HostFailure("AUDIO_STOP_FAILED", "前の音声取得の後始末が完了していません。");
}

}  // namespace

void MacHostController::ensureAudio(const WindowCatalog::Entry& entry) {
    if (!stranded_.empty()) throw audioStillStranded();
    if (audio_ || !audioPort_) return;

    const auto processIDs = ProcessAudio::audioProcessIDs(*services_.audioNative, entry.pid);
    if (processIDs.empty() || !audioPermissionSettled(entry.pid, processIDs.front())) {
        show("選んだアプリの音声出力を待っています");
        return;
    }
    try {
        auto audio = ProcessAudio::create(entry.pid, *audioPort_, *services_.network, services_.audioNative,
                                          services_.audioEncodeExecutor);
        ownAndStartAudio(std::move(audio), processIDs);
    } catch (...) {
        audioPermission_.set(AudioPermission::failed);
        audioLog_->error("start skipped: {}", ErrorText::diagnostic(std::current_exception()));
    }
}

void MacHostController::ownAndStartAudio(std::shared_ptr<ProcessAudio> audio, std::vector<std::uint32_t> processIDs) {
    if (audio_ || !stranded_.empty()) throw audioStillStranded();

    routeFailures(audio, &MacHostController::audio_, &MacHostController::audioFailed);
    audio_ = audio;

    std::exception_ptr startFailure;
    try {
        audio->start(processIDs);
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (!startFailure) {
        audioLog_->info("started processes={}", processIDs.size());
        show("選んだ窓の映像と音声を配信しています");
        return;
    }

    std::exception_ptr stopFailure;
    try {
        audio->stop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    audio_.reset();
    if (!stopFailure) std::rethrow_exception(startFailure);
    stranded_.push_back(MediaResources{nullptr, audio});
    const auto start = ErrorText::diagnostic(startFailure);
    const auto cleanup = ErrorText::diagnostic(stopFailure);
    audioLog_->error("start={} cleanup={}", start, cleanup);
    throw HostFailure("AUDIO_STOP_FAILED", "音声開始: " + start + "、後始末: " + cleanup);
}

void MacHostController::audioFailed(const HostFailure& failure) {
    audioPermission_.set(AudioPermission::failed);
    audioLog_->error("stopped: {}", failure.message());
    if (!audio_) return;
    auto audio = std::move(audio_);
    audio_.reset();
    try {
        audio->stop();
    } catch (...) {
        stranded_.push_back(MediaResources{nullptr, audio});
    }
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
    std::optional<std::pair<std::int32_t, std::uint32_t>> found;
    try {
        found = anyAudioProcess();
    } catch (...) {
        return;
    }
    if (!found) return;
    audioPermission_.set(AudioPermission::unknown);
    audioPermissionSettled(found->first, found->second);
}

}  // namespace quillon
