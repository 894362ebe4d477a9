#pragma once

#include <cstdint>
#include <memory>

#include "host/media/H264CompressionSession.h"

namespace quillon {

// The platform's H.264 codec: it creates compression sessions for a picture size. The Linux
// implementation sits in platform/x264; tests drive the encoder with their own.
class H264Compression {
public:
    virtual ~H264Compression() = default;

    // Returns 0 and fills `session`, or a non-zero status.
    virtual std::int32_t createSession(std::int32_t width, std::int32_t height, H264CompressionSession::Output output,
                                       std::unique_ptr<H264CompressionSession>& session) = 0;
};

}  // namespace quillon
