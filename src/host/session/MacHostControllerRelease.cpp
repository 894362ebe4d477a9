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
#include "runtime/Cleanup.h"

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
    // Started in this call and shielded: a caller cancelled meanwhile (a stop, a newer recovery
    // generation) neither skips the stop nor sees it fail, and a stop that hangs counts as
    // failed once the bound has passed.
    auto stopping = stopMedia(shared_from_this(), std::move(media));
    return runtime::cleanup(services_.mainExecutor, std::move(stopping), services_.releaseWait);
}

runtime::Awaitable<void> MacHostController::stopMedia(std::shared_ptr<MacHostController> self,
                                                      MediaResources media) {
    std::vector<std::string> failures;
    // Audio is always stopped before video.
    std::shared_ptr<ProcessAudio> audioLeft;
    if (media.audio) {
        std::exception_ptr error;
        try {
            co_await self->stopAudio(media.audio);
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
            // Nobody's cancellation reaches this wait but the bound's: a stop cut short by it is
            // not confirmed, so it counts as failed as well.
            error = std::current_exception();
        }
        if (error) {
            failures.push_back("映像: " + ErrorText::describe(error));
            self->stranded_.push_back(MediaResources{media.capture, audioLeft});
            kept = true;
        }
    }
    if (!kept && audioLeft) self->stranded_.push_back(MediaResources{nullptr, audioLeft});
    if (!failures.empty()) throw HostFailure("CAPTURE_STOP_FAILED", joined(failures));
}

runtime::Awaitable<void> MacHostController::retryStranded() {
    // Each entry stays in `stranded_` until its own clean-up has taken it, so a caller that can
    // await no more leaves the rest there for a later retry rather than losing them.
    auto count = stranded_.size();
    std::vector<std::string> failures;
    while (count-- > 0 && !stranded_.empty()) {
        auto entry = std::move(stranded_.front());
        stranded_.erase(stranded_.begin());
        // A failed entry is back at the end of `stranded_` already.
        try {
            co_await cleanup(std::move(entry));
        } catch (...) {
            failures.push_back(ErrorText::describe(std::current_exception()));
        }
    }
    if (!failures.empty()) throw HostFailure("CAPTURE_STOP_FAILED", joined(failures));
}

}  // namespace quillon
