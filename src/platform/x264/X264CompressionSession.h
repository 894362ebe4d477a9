#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdint.h>  // x264.h needs the C fixed-width types declared first
#include <x264.h>

#include "host/media/H264CompressionSession.h"
#include "platform/x264/I420Converter.h"
#include "platform/x264/PendingRows.h"

namespace quillon::platform {

// A compression session over libx264: frames arrive as BGRA at any size, I420Converter turns
// them into a picture x264 reads (scaling them while the window's size differs from the
// session's), and x264 encodes them at once (zero latency: no look-ahead, no B-frames, sliced
// threads).
//
// The conversion runs inside encodeFrame(), so the caller's pixels are free again when it
// returns; x264 runs on the session's own thread, which also calls the output. Two pictures
// alternate, so a frame is converted while the one before it is still being encoded: the frame
// rate is bounded by the encode alone rather than by the encode and the conversion in turn.
// encodeFrame() waits only when both pictures are still in use.
//
// The pictures are kept from frame to frame, so only the rows a frame says it changed are
// converted: into the picture at hand go the rows changed since that picture was last filled,
// which are this frame's and the previous frame's (that one went into the other picture). A
// frame that cannot tell what changed, or that is scaled, is converted whole, and the other
// picture is then filled whole too. A forced keyframe needs no conversion of its own.
//
// The stream is Constrained Baseline with 4-byte big-endian length prefixes instead of start
// codes. x264 repeats SPS and PPS before every IDR picture; they are taken out of the picture's
// data and handed over as the sample's parameter sets, so they are sent exactly once per sync
// frame, ahead of it.
//
// One serial queue drives the session (every public operation), as the encoder requires.
class X264CompressionSession final : public quillon::H264CompressionSession {
public:
    // What the properties asked for; turned into x264 parameters when the session is prepared.
    struct Settings {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool realTime = false;
        bool allowFrameReordering = true;
        bool constrainedBaseline = false;
        std::int64_t averageBitRate = 0;
        std::int64_t expectedFrameRate = 0;
        std::int64_t maxKeyFrameInterval = 0;
    };

    // The x264 speed preset for a picture size and frame rate: the faster presets take over as
    // the pixel rate grows, so every profile keeps up in real time.
    static const char* presetFor(std::int32_t width, std::int32_t height, std::int64_t fps);

    // The encoder's threads on a machine with `cores` cores (0 when unknown): at least one, at
    // most four.
    static int threadsFor(unsigned cores);

    // Fills `param` from `settings`; ok, unsupportedSetting or parametersRefused. Shared with
    // the benchmark so that bare x264 runs with the very same configuration.
    static quillon::H264CompressionResult buildParameters(const Settings& settings, x264_param_t& param);

    X264CompressionSession(std::int32_t width, std::int32_t height, Output output);
    ~X264CompressionSession() override;

    X264CompressionSession(const X264CompressionSession&) = delete;
    X264CompressionSession& operator=(const X264CompressionSession&) = delete;

    quillon::H264CompressionResult setProperty(Property property, std::int64_t value) override;
    quillon::H264CompressionResult prepareToEncodeFrames() override;
    quillon::H264CompressionResult encodeFrame(const quillon::VideoFrame& frame, bool forceKeyFrame) override;
    void completeFrames() override;
    void invalidate() override;

private:
    static constexpr int kPictures = 2;

    void encodeLoop();
    void encodeQueued(int slot);
    void deliver(x264_nal_t* nals, int count, const x264_picture_t& picture);
    void emit(quillon::H264CompressionResult result, const quillon::EncodedVideoSample* sample);
    quillon::H264CompressionResult convert(const quillon::VideoFrame& frame, int slot);
    void noteChanges(const quillon::VideoFrame& frame);
    void forgetPictures();
    void stopEncoding();
    void release();

    Settings settings_;
    Output output_;
    x264_t* encoder_ = nullptr;
    std::array<x264_picture_t, kPictures> pictures_{};  // x264's own planes at the session's size
    int picturesAllocated_ = 0;
    int nextPicture_ = 0;                       // the one the next frame is converted into
    std::array<PendingRows, kPictures> pending_;  // where each picture differs from the last frame
    bool lastAtSize_ = false;                     // the last frame was at the session's size
    std::unique_ptr<I420Converter> converter_;  // into pictures_, once prepared
    bool invalidated_ = false;

    // Shared with the encoding thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> queued_;               // pictures waiting for x264, oldest first
    std::array<bool, kPictures> inUse_{};  // queued or being encoded
    bool stopping_ = false;
    std::thread encoding_;

    // Touched by whichever thread encodes: the encoding thread, or the caller of
    // completeFrames() once that thread is idle.
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> joined_;
};

}  // namespace quillon::platform
