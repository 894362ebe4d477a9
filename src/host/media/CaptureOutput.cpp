#include "host/media/CaptureOutput.h"

#include "host/core/HostFailure.h"

namespace quillon {

CaptureOutput::CaptureOutput(std::unique_ptr<VideoEncoder> encoder) : encoder_(std::move(encoder)) {}

void CaptureOutput::didOutputFrame(const VideoFrame& frame) {
    if (!frame.hasImage()) return;  // neither counts as a frame nor reaches the encoder
    {
        std::lock_guard lock(lock_);
        receivedFrame_ = true;
    }
    try {
        encoder_->encode(frame);
    } catch (const HostFailure& failure) {
        report(failure);
    } catch (...) {
        try {
            report(HostFailure("CAPTURE_FAILED", "取得した映像を処理できませんでした。"));
        } catch (...) {
            // Building the report failed (out of memory); the next frame goes on regardless.
        }
    }
}

void CaptureOutput::didStop(const std::string& description) {
    try {
        report(HostFailure("CAPTURE_STOPPED", "画面取得が停止しました: " + description));
    } catch (...) {
        // As above: a platform thread must not see our exceptions.
    }
}

void CaptureOutput::reportIfNoFrame() {
    if (receivedFrame()) return;
    try {
        report(HostFailure("WINDOW_UNAVAILABLE", "この窓の映像を取得できませんでした。別の窓を選んでください。"));
    } catch (...) {
    }
}

void CaptureOutput::report(const HostFailure& failure) noexcept {
    if (!isActive() || !onFailure_) return;
    try {
        onFailure_(failure);
    } catch (...) {
        // A hook that throws must not unwind into the capture queue or a platform thread.
    }
}

void CaptureOutput::deactivate() {
    std::lock_guard lock(lock_);
    active_ = false;
}

bool CaptureOutput::isActive() const {
    std::lock_guard lock(lock_);
    return active_;
}

bool CaptureOutput::receivedFrame() const {
    std::lock_guard lock(lock_);
    return receivedFrame_;
}

}  // namespace quillon
