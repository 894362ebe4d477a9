#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stdint.h>  // x264.h needs the C fixed-width types declared first
#include <x264.h>

#include "host/media/H264CompressionSession.h"

struct AVFrame;
struct SwsContext;

namespace quillon::platform {

// A compression session over libx264: frames arrive as BGRA at any size, libswscale converts
// them to I420 at the session's size, and x264 encodes them at once (zero latency: no
// look-ahead, no B-frames, sliced threads), so the output runs inside encodeFrame().
//
// The stream is Constrained Baseline with 4-byte big-endian length prefixes instead of start
// codes. x264 repeats SPS and PPS before every IDR picture; they are taken out of the picture's
// data and handed over as the sample's parameter sets, so they are sent exactly once per sync
// frame, ahead of it.
//
// Not thread-safe: one serial queue drives it, as the encoder requires.
class X264CompressionSession final : public quillon::H264CompressionSession {
public:
    // Statuses of this layer; x264's own negative results pass through unchanged.
    static constexpr std::int32_t kStatusUnsupported = -1001;  // a property value x264 cannot honour
    static constexpr std::int32_t kStatusParameters = -1002;   // x264 refused the parameters
    static constexpr std::int32_t kStatusOpen = -1003;         // x264 could not open an encoder
    static constexpr std::int32_t kStatusNotPrepared = -1004;  // a frame before preparation
    static constexpr std::int32_t kStatusBadFrame = -1005;     // the pixels do not match the geometry
    static constexpr std::int32_t kStatusConvert = -1006;      // libswscale could not convert
    static constexpr std::int32_t kStatusInvalidated = -1007;  // a frame after invalidate()
    static constexpr std::int32_t kStatusBadSize = -1008;      // a picture size x264 cannot take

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

    // Fills `param` from `settings`; returns 0 or kStatusUnsupported / kStatusParameters.
    // Shared with the benchmark so that bare x264 runs with the very same configuration.
    static std::int32_t buildParameters(const Settings& settings, x264_param_t& param);

    X264CompressionSession(std::int32_t width, std::int32_t height, Output output);
    ~X264CompressionSession() override;

    X264CompressionSession(const X264CompressionSession&) = delete;
    X264CompressionSession& operator=(const X264CompressionSession&) = delete;

    std::int32_t setProperty(Property property, std::int64_t value) override;
    std::int32_t prepareToEncodeFrames() override;
    std::int32_t encodeFrame(const quillon::VideoFrame& frame, bool forceKeyFrame) override;
    void completeFrames() override;
    void invalidate() override;

private:
    void deliver(x264_nal_t* nals, int count, const x264_picture_t& picture);
    std::int32_t convert(const quillon::VideoFrame& frame);
    void release();

    Settings settings_;
    Output output_;
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};
    AVFrame* converted_ = nullptr;  // the I420 planes x264 reads; the picture points into them
    SwsContext* scaler_ = nullptr;
    std::int32_t scalerWidth_ = 0;  // the source size the scaler was made for
    std::int32_t scalerHeight_ = 0;
    bool invalidated_ = false;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace quillon::platform
