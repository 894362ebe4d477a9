#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <stdint.h>  // x264.h needs the C fixed-width types declared first
#include <x264.h>

#include "host/media/H264CompressionSession.h"
#include "platform/x264/I420Converter.h"

namespace quillon::platform {

// A compression session over libx264: frames arrive as BGRA at any size, I420Converter turns
// them into the picture x264 reads (scaling them while the window's size differs from the
// session's), and x264 encodes them at once (zero latency: no look-ahead, no B-frames, sliced
// threads), so the output runs inside encodeFrame().
//
// The stream is Constrained Baseline with 4-byte big-endian length prefixes instead of start
// codes. x264 repeats SPS and PPS before every IDR picture; they are taken out of the picture's
// data and handed over as the sample's parameter sets, so they are sent exactly once per sync
// frame, ahead of it.
//
// Not thread-safe: one serial queue drives it, as the encoder requires.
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
    void deliver(x264_nal_t* nals, int count, const x264_picture_t& picture);
    quillon::H264CompressionResult convert(const quillon::VideoFrame& frame);
    void release();

    Settings settings_;
    Output output_;
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};  // x264's own planes at the session's size
    bool pictureAllocated_ = false;
    std::unique_ptr<I420Converter> converter_;  // into picture_, once prepared
    bool invalidated_ = false;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> joined_;
};

}  // namespace quillon::platform
