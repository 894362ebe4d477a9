/*
 * Checks the requested picture size and, only when x264 can take it, builds a session that is
 * handed the output callback.
 */
#include "platform/x264/X264Compression.h"

#include "platform/x264/X264CompressionSession.h"

namespace quillon::platform {

X264Compression::Created X264Compression::createSession(std::int32_t width, std::int32_t height,
                                                        quillon::H264CompressionSession::Output output) {
    // 4:2:0 needs even sides; x264 takes nothing larger than 16384 either way.
    constexpr std::int32_t kLargest = 16384;
    // Example: 1919x1080, 1x1 or 20000x1080 return badSize and no session.
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > kLargest || height > kLargest) {
        return {quillon::H264CompressionResult::badSize, nullptr};
    }
    return {quillon::H264CompressionResult::ok,
            std::make_unique<X264CompressionSession>(width, height, std::move(output))};
}

}  // namespace quillon::platform
