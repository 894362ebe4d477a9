#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/media/EncodedVideoSample.h"
#include "host/media/H264Compression.h"
#include "host/media/H264CompressionSession.h"
#include "host/media/RTPSender.h"
#include "host/media/VideoFrame.h"

namespace quillon {

class HostFailure;

// Turns the captured frames of one window into H.264 and hands every NAL unit, with the
// frame's 90 kHz RTP timestamp and the marker on the frame's last unit, to its RTP sender.
// The session is real-time, never reorders frames and uses Constrained Baseline; sync frames
// go out behind the stream's parameter sets.
//
// Threading: encode(), setForceKeyframe() and completeAndInvalidate() are called on the
// capture's one serial queue and never overlap. The session's output may run on another thread
// (or inside encode()); it sends and reports failures from there. The failure hook is set
// before the capture starts and only read afterwards.
class VideoEncoder {
public:
    using FailureHook = std::function<void(const HostFailure&)>;

    // Throws HostFailure "VIDEO_ENCODER_UNAVAILABLE" when the session cannot be created,
    // configured or prepared.
    VideoEncoder(std::unique_ptr<RTPSender> sender, std::int64_t width, std::int64_t height, std::int64_t bitrate,
                 std::int64_t fps, H264Compression& codec);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Submits one frame. A frame without an image, or any frame once the session is gone, is
    // ignored. Throws HostFailure "VIDEO_ENCODE_FAILED" when the session refuses the frame;
    // failures found after submission go to the hook instead.
    void encode(const VideoFrame& frame);

    // The next frame handed to encode() becomes a forced sync frame.
    void setForceKeyframe(bool force) noexcept { forceKeyframe_ = force; }
    bool forceKeyframe() const noexcept { return forceKeyframe_; }

    // Sends every frame still pending, then drops the session: later frames are ignored.
    void completeAndInvalidate();
    bool hasSession() const noexcept { return session_ != nullptr; }

    void setOnFailure(FailureHook hook) { onFailure_ = std::move(hook); }

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    std::int64_t bitrate() const noexcept { return bitrate_; }
    RTPSender& sender() noexcept { return *sender_; }

    // trunc(seconds × 90000), low 32 bits.
    static std::uint32_t rtpTimestamp(std::chrono::nanoseconds presentationTime) noexcept;

private:
    void output(H264CompressionResult result, const EncodedVideoSample* sample) noexcept;
    void emit(const EncodedVideoSample& sample);
    void report(const HostFailure& failure) noexcept;

    std::unique_ptr<RTPSender> sender_;
    std::unique_ptr<H264CompressionSession> session_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t bitrate_;
    FailureHook onFailure_;
    bool forceKeyframe_ = false;
};

}  // namespace quillon
