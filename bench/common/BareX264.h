#pragma once

// Bare x264 as the host's session drives it, for the benches that set it beside the host's
// pipeline: the session's very parameters, and pictures converted as the session converts.

#include <cstdint>

#include <libyuv/convert_from_argb.h>
#include <x264.h>

#include "host/media/VideoProfile.h"
#include "platform/x264/X264CompressionSession.h"

namespace quillon::bench {

// An encoder with the session's parameters for `profile` at `width` × `height`; null when x264
// refuses them.
inline x264_t* openBareX264(const VideoProfile& profile, int width, int height) {
    platform::X264CompressionSession::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.realTime = true;
    settings.allowFrameReordering = false;
    settings.constrainedBaseline = true;
    settings.averageBitRate = profile.bitrate;
    settings.expectedFrameRate = profile.fps;
    settings.maxKeyFrameInterval = profile.fps;
    x264_param_t param;
    if (platform::X264CompressionSession::buildParameters(settings, param) != H264CompressionResult::ok) {
        return nullptr;
    }
    return x264_encoder_open(&param);
}

// Allocates `picture` at `width` × `height` and fills it with the BGRA picture `bgra`.
inline void prepareBarePicture(x264_picture_t& picture, const std::uint8_t* bgra, int width, int height) {
    x264_picture_alloc(&picture, X264_CSP_I420, width, height);
    libyuv::ARGBToI420(bgra, width * 4, picture.img.plane[0], picture.img.i_stride[0], picture.img.plane[1],
                       picture.img.i_stride[1], picture.img.plane[2], picture.img.i_stride[2], width, height);
}

}  // namespace quillon::bench
