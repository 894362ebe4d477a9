// Releasing media: taking them off the controller, stopping them, and keeping those whose
// stop failed until a later attempt succeeds.

#include <utility>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/media/HostVideoCapture.h"
#include "host/media/ProcessAudio.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "runtime/Asio.h"

namespace quillon {

namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out.append("、");
        out.append(text);
    }
    return out;
}

}  // namespace

MediaResources MacHostController::detachSurface() {
    MediaResources media;
    // A capture still being started belongs to that start, which stops it itself.
    if (capture_ && capture_ != startingCapture_) media.capture = capture_;
    media.audio = audio_;
    capture_.reset();
    audio_.reset();
    selected_.reset();
    selectedTitle_.set(std::nullopt);
    videoTimestamp_.reset();
    ++surfaceID_;
    input_->releaseAll();
    input_->clearTarget();
    return media;
}

runtime::Awaitable<std::exception_ptr> MacHostController::cleanupFailure(MediaResources media) {
    try {
        co_await cleanup(std::move(media));
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

runtime::Awaitable<void> MacHostController::cleanup(MediaResources media) {
    std::vector<std::string> failures;
    // Audio is always stopped before video.
    std::shared_ptr<ProcessAudio> audioLeft;
    if (media.audio) {
        std::exception_ptr error;
        try {
            co_await stopAudio(media.audio);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failures.push_back("音声: " + ErrorText::describe(error));
            audioLeft = media.audio;
        }
    }
    bool kept = false;
    if (media.capture) {
        std::exception_ptr error;
        try {
            co_await media.capture->stop();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failures.push_back("映像: " + ErrorText::describe(error));
            stranded_.push_back(MediaResources{media.capture, audioLeft});
            kept = true;
        }
    }
    if (!kept && audioLeft) stranded_.push_back(MediaResources{nullptr, audioLeft});
    if (!failures.empty()) throw HostFailure("CAPTURE_STOP_FAILED", joined(failures));
}

runtime::Awaitable<void> MacHostController::retryStranded() {
    auto taken = std::move(stranded_);
    stranded_.clear();
    std::vector<std::string> failures;
    for (auto& entry : taken) {
        // A failed entry is back in `stranded_` already.
        try {
            co_await cleanup(std::move(entry));
        } catch (...) {
            failures.push_back(ErrorText::describe(std::current_exception()));
        }
    }
    if (!failures.empty()) throw HostFailure("CAPTURE_STOP_FAILED", joined(failures));
}

}  // namespace quillon
