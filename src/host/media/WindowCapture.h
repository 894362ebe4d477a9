#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "host/core/DisplayRect.h"
#include "host/media/CaptureOutput.h"
#include "host/media/H264Compression.h"
#include "host/media/HostVideoCapture.h"
#include "host/media/VideoProfile.h"
#include "host/media/WindowStream.h"
#include "host/media/WindowStreamSource.h"
#include "runtime/IoThread.h"

namespace quillon {

class DatagramNetwork;

// One listed window turned into a running video stream: the platform's window stream, the
// H.264 encoder and the RTP sender to the transport helper's video port, with failures after
// start reported through one hook while the capture is active.
//
// Threading: creation, setOnFailure, start, stop and requestKeyframe on the main executor.
// Frames, the encoder, the first-frame watchdog, the forced-keyframe flag and the encoder's
// flush at stop run on the capture's own serial queue (one thread, the "video queue").
// Destroying a capture does not stop its stream in an orderly way: the owner awaits stop()
// first. A stop runs to its end even when the task that asked for it is cancelled, and a start
// whose caller was cancelled may still be under way in the stream: the capture then counts as
// started, so that the stop that follows stops the stream too.
class WindowCapture final : public HostVideoCapture {
public:
    // What a capture is made with besides the window. The codec and the stream source must
    // outlive every capture made with them.
    struct Services {
        H264Compression* codec = nullptr;
        WindowStreamSource* streams = nullptr;
        DatagramNetwork* network = nullptr;  // the RTP socket's network; must outlive the capture
        // How long the capture waits for its first picture before it reports the window as
        // unavailable.
        std::chrono::nanoseconds firstFrameWait = std::chrono::seconds(6);
        // How long a stop may take (the stream's stop and the encoder's flush together) before
        // it is reported as failed; the capture then still counts as started.
        std::chrono::nanoseconds stopWait = std::chrono::seconds(5);
    };

    // The label of the capture's serial queue, for diagnostics.
    static constexpr const char* kVideoQueueLabel = "qln.macos.capture.video";

    // `frame` is the window's frame as listed; the picture size is the profile's fit of it.
    // Throws the RTP sender's or the encoder's HostFailure.
    WindowCapture(std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile, std::int64_t port,
                  std::uint32_t ssrc, Services services);
    ~WindowCapture() override;

    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    std::uint32_t ssrc() const override { return ssrc_; }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }

    const FailureHook& onFailure() const override { return onFailure_; }
    void setOnFailure(FailureHook hook) override;

    // Registers the output, starts the stream and arms the first-frame watchdog. Throws the
    // stream's WindowStreamError, or the cancellation of the calling task.
    runtime::Awaitable<void> start() override;

    // Silences the hook, stops the stream (a stream that stopped by itself counts as stopped)
    // and flushes the encoder on the video queue, shielded from the caller's cancellation and
    // within `stopWait`. Throws the stream's error after the flush, or runtime::CleanupOverdue;
    // the stream is then still started and a later stop() tries again.
    runtime::Awaitable<void> stop() override;

    // The next picture is encoded as a keyframe, and one is produced soon even when the window
    // does not change.
    void requestKeyframe() override;

    bool started() const noexcept;

private:
    // What a stop works on; shared with a stop that outlives its bound.
    struct Pipeline;

    static runtime::Awaitable<void> stopAndFlush(std::shared_ptr<Pipeline> pipeline);

    std::uint32_t ssrc_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::chrono::nanoseconds firstFrameWait_;
    std::chrono::nanoseconds stopWait_;
    std::shared_ptr<Pipeline> pipeline_;
    FailureHook onFailure_;
};

}  // namespace quillon
