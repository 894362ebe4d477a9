#pragma once

#include <cstdint>
#include <memory>

#include "host/media/H264CompressionResult.h"
#include "host/media/H264CompressionSession.h"

namespace quillon {

// The platform's H.264 codec: it creates compression sessions for a picture size. The Linux
// implementation sits in platform/x264; tests drive the encoder with their own.
class H264Compression {
public:
    virtual ~H264Compression() = default;

    // A new session, or the reason there is none (`session` is then empty).
    struct Created {
        H264CompressionResult result = H264CompressionResult::encoderUnavailable;
        std::unique_ptr<H264CompressionSession> session;
    };

    virtual Created createSession(std::int32_t width, std::int32_t height, H264CompressionSession::Output output) = 0;
};

}  // namespace quillon
