#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/media/HostVideoCapture.h"
#include "host/media/VideoEncoder.h"
#include "host/media/WindowStream.h"

namespace quillon {

class HostFailure;

// The window stream's output and delegate: feeds the pictures to the encoder on the capture's
// queue, remembers whether any picture arrived, and passes a failure on to the hook only while
// the capture is active.
//
// Threading: frames arrive on the capture's serial queue; the stop notice on a platform
// thread; encoder failures on the compression thread. `lock_` guards `active_` and
// `receivedFrame_`; the hook is called outside it. The hook is set before the capture starts
// and not changed while it runs.
class CaptureOutput final : public WindowStream::Output {
public:
    using FailureHook = HostVideoCapture::FailureHook;

    // Made only together with its encoder, which it owns.
    explicit CaptureOutput(std::unique_ptr<VideoEncoder> encoder);

    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    VideoEncoder& encoder() noexcept { return *encoder_; }

    void setOnFailure(FailureHook hook) { onFailure_ = std::move(hook); }

    void didOutputFrame(const VideoFrame& frame) override;
    void didStop(const std::string& description) override;

    // The first-frame watchdog: reports "WINDOW_UNAVAILABLE" when no picture has arrived.
    void reportIfNoFrame();

    // Hands a failure to the hook when the capture is still active and a hook is set.
    void report(const HostFailure& failure) noexcept;

    // From now on no failure is reported.
    void deactivate();
    bool isActive() const;
    bool receivedFrame() const;

private:
    std::unique_ptr<VideoEncoder> encoder_;
    FailureHook onFailure_;
    mutable std::mutex lock_;
    bool active_ = true;
    bool receivedFrame_ = false;
};

}  // namespace quillon
