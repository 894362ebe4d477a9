#include "platform/x264/I420Converter.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace quillon::platform {
namespace {

struct I420 {
    I420(int width, int height)
        : width(width),
          height(height),
          bytes(static_cast<std::size_t>(width * height + 2 * (width / 2) * (height / 2))) {}
    I420Converter::Planes planes() {
        return {bytes.data(),
                bytes.data() + width * height,
                bytes.data() + width * height + (width / 2) * (height / 2),
                width,
                width / 2,
                width / 2};
    }
    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

// Every row different from its neighbours, so a band written at the wrong offset shows.
std::vector<std::uint8_t> texture(int width, int height, int stride) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    std::uint32_t seed = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            seed = seed * 1664525u + 1013904223u;
            pixels[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>((seed >> 24) ^ (y * 7));
        }
    }
    return pixels;
}

struct ConversionCase {
    int sourceWidth;
    int sourceHeight;
    int width;
    int height;
};

TEST(I420ConverterTest, ConversionInBandsOrWholeEqualsOneWholePass) {
    // Large pictures at their own size, large ones scaled in bands (down and up), and small
    // ones, scaled or not, that are never cut.
    const ConversionCase cases[] = {
        {1920, 1080, 1920, 1080}, {2560, 1440, 2560, 1440}, {2400, 1350, 1920, 1080},
        {2000, 1126, 2560, 1440}, {1000, 700, 1280, 720},   {640, 360, 640, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " -> " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        const int stride = c.sourceWidth * 4 + 64;  // padded rows, as shared-memory images may be
        const auto pixels = texture(c.sourceWidth, c.sourceHeight, stride);
        const VideoFrame frame{c.sourceWidth, c.sourceHeight, stride, pixels, std::chrono::nanoseconds(0)};

        I420 expected(c.width, c.height);
        std::vector<std::uint8_t> scaled(static_cast<std::size_t>(c.width * c.height * 4));
        const std::uint8_t* source = pixels.data();
        int sourceStride = stride;
        if (c.sourceWidth != c.width || c.sourceHeight != c.height) {
            libyuv::ARGBScale(pixels.data(), stride, c.sourceWidth, c.sourceHeight, scaled.data(), c.width * 4, c.width,
                              c.height, libyuv::kFilterBilinear);
            source = scaled.data();
            sourceStride = c.width * 4;
        }
        const auto e = expected.planes();
        libyuv::ARGBToI420(source, sourceStride, e.y, e.yStride, e.u, e.uStride, e.v, e.vStride, c.width, c.height);

        I420 converted(c.width, c.height);
        I420Converter converter(c.width, c.height);
        ASSERT_TRUE(converter.convert(frame, converted.planes()));
        EXPECT_TRUE(converted.bytes == expected.bytes);
        // A second frame through the same converter (buffers reused) comes out the same.
        std::fill(converted.bytes.begin(), converted.bytes.end(), 0);
        ASSERT_TRUE(converter.convert(frame, converted.planes()));
        EXPECT_TRUE(converted.bytes == expected.bytes);
    }
}

}  // namespace
}  // namespace quillon::platform
