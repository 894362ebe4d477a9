#pragma once

#include <cstdint>
#include <functional>

#include "host/media/EncodedVideoSample.h"
#include "host/media/H264CompressionResult.h"
#include "host/media/VideoFrame.h"

namespace quillon {

// The platform's H.264 compression session, as the video encoder drives it. Every operation
// answers with a result; the encoder turns one that is not ok into its failure.
//
// The session calls its output for every submitted frame, on whatever thread the platform
// compresses on (possibly inside encodeFrame itself), with the frame's result and the encoded
// sample, or no sample when the frame was dropped.
class H264CompressionSession {
public:
    enum class Property {
        realTime,              // 1: compress as frames arrive, without look-ahead
        allowFrameReordering,  // 0: units leave in presentation order (no B-frames)
        profileLevel,          // kConstrainedBaselineAutoLevel
        averageBitRate,        // bits per second
        expectedFrameRate,     // frames per second
        maxKeyFrameInterval,   // frames between sync frames, at most
    };
    static constexpr std::int64_t kConstrainedBaselineAutoLevel = 1;

    using Output = std::function<void(H264CompressionResult result, const EncodedVideoSample* sample)>;

    virtual ~H264CompressionSession() = default;

    virtual H264CompressionResult setProperty(Property property, std::int64_t value) = 0;
    virtual H264CompressionResult prepareToEncodeFrames() = 0;
    virtual H264CompressionResult encodeFrame(const VideoFrame& frame, bool forceKeyFrame) = 0;
    // Delivers every frame still inside the session through the output.
    virtual void completeFrames() = 0;
    // After this the session accepts no more frames and never calls its output again.
    virtual void invalidate() = 0;
};

}  // namespace quillon
