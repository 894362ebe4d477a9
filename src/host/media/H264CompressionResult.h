#pragma once

#include <cstdint>

namespace quillon {

// What the H.264 compression seam answers. The encoder acts only on "ok or not"; the number
// it writes into a failure's detail comes from statusCode(), the one place where results
// become numbers, so the texts stay the same whichever codec sits behind the seam.
enum class H264CompressionResult {
    ok,
    unsupportedSetting,  // a property value the codec cannot honour
    parametersRefused,   // the codec refused the configuration as a whole
    encoderUnavailable,  // the codec could not open an encoder
    notPrepared,         // a frame before the session was prepared
    badFrame,            // the pixels do not match the frame's geometry
    conversionFailed,    // colour conversion or scaling failed
    invalidated,         // a frame after the session was invalidated
    badSize,             // a picture size the codec cannot take
    encodeFailed,        // the codec failed on a frame
};

// The signed 32-bit status written in failure details: 0 for ok, a distinct negative number
// for every other result.
constexpr std::int32_t statusCode(H264CompressionResult result) noexcept {
    switch (result) {
        case H264CompressionResult::ok: return 0;
        case H264CompressionResult::unsupportedSetting: return -1001;
        case H264CompressionResult::parametersRefused: return -1002;
        case H264CompressionResult::encoderUnavailable: return -1003;
        case H264CompressionResult::notPrepared: return -1004;
        case H264CompressionResult::badFrame: return -1005;
        case H264CompressionResult::conversionFailed: return -1006;
        case H264CompressionResult::invalidated: return -1007;
        case H264CompressionResult::badSize: return -1008;
        case H264CompressionResult::encodeFailed: return -1009;
    }
    return -1000;
}

}  // namespace quillon
