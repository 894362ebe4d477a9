#pragma once

#include "host/media/H264Compression.h"

namespace quillon::platform {

// The Linux H.264 codec: sessions over libx264 with libyuv colour conversion and scaling.
class X264Compression final : public quillon::H264Compression {
public:
    Created createSession(std::int32_t width, std::int32_t height,
                          quillon::H264CompressionSession::Output output) override;
};

}  // namespace quillon::platform
