/*
 * Checks that I420Converter's output matches, byte for byte, a single libyuv pass over the same
 * pixels: a bilinear ARGBScale when the sizes differ, then ARGBToI420. It covers whole frames and
 * rows reconverted over a picture already converted. The I420 helper owns one contiguous buffer
 * and hands out plane pointers into it, so comparing the two vectors compares all three planes at
 * once. The texture helper supplies padded source rows that each differ from their neighbours.
 */
#include "platform/x264/I420Converter.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

namespace quillon::platform {
namespace {

// Y, U and V share one vector: luma first, then two quarter-size chroma planes using integer
// halves, so 640x360 needs 230400 + 2 * 57600 = 345600 bytes.
struct I420 {
    I420(int width, int height)
        : width(width),
          height(height),
          bytes(static_cast<std::size_t>(width * height + 2 * (width / 2) * (height / 2))) {}
    // Order is y, u, v, then their strides; U starts right after luma and V right after U. The
    // pointers point into bytes, so they are valid only while the I420 lives and its vector keeps
    // its size.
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
    // Sized stride * height, so the padding at the end of each row stays zero; only the first
    // width * 4 bytes of each row are filled.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    std::uint32_t seed = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            // One linear congruential step per byte; XORing the top byte with y * 7 makes equal
            // noise still differ from row to row.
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
        // The 64 extra bytes per row make the converter honour the frame's row stride rather than
        // assume width * 4.
        const int stride = c.sourceWidth * 4 + 64;  // padded rows, as shared-memory images may be
        const auto pixels = texture(c.sourceWidth, c.sourceHeight, stride);
        const VideoFrame frame{c.sourceWidth, c.sourceHeight, stride, pixels, std::chrono::nanoseconds(0)};

        I420 expected(c.width, c.height);
        std::vector<std::uint8_t> scaled(static_cast<std::size_t>(c.width * c.height * 4));
        const std::uint8_t* source = pixels.data();
        int sourceStride = stride;
        // The reference scales only when the target size differs from the source, as in the
        // 2400x1350 to 1920x1080 case; equal sizes convert straight from the padded source.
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
        // A fresh converter fed the whole frame must produce the reference buffers exactly.
        ASSERT_TRUE(converter.convert(frame, converted.planes()));
        EXPECT_TRUE(converted.bytes == expected.bytes);
        // A second frame through the same converter (buffers reused) comes out the same.
        std::fill(converted.bytes.begin(), converted.bytes.end(), 0);
        ASSERT_TRUE(converter.convert(frame, converted.planes()));
        EXPECT_TRUE(converted.bytes == expected.bytes);
    }
}

struct RowsCase {
    int top;
    int bottom;
};

TEST(I420ConverterTest, ConvertingTheChangedRowsOverTheLastPictureEqualsConvertingTheNewFrameWhole) {
    // Odd edges share their chroma row with an unchanged neighbour, which must be converted too.
    const int width = 640, height = 360, stride = width * 4 + 32;
    // Row ranges are half-open [top, bottom). {101, 201} starts at an odd row whose chroma row 50
    // it shares with row 100. {-20, 3} and {350, 999} run past the edges, which the loop below
    // clamps to 0 and 360.
    const RowsCase cases[] = {{100, 200}, {101, 201}, {7, 8}, {0, 1}, {359, 360}, {-20, 3}, {350, 999}, {0, 360}};
    const auto before = texture(width, height, stride);
    for (const auto& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.top) + " to " + std::to_string(c.bottom));
        auto after = before;
        for (int y = std::max(0, c.top); y < std::min(height, c.bottom); ++y) {
            for (int x = 0; x < width * 4; ++x) after[static_cast<std::size_t>(y * stride + x)] ^= 0x5A;
        }
        I420Converter converter(width, height);
        I420 expected(width, height);
        // The expected planes come from converting the changed frame whole.
        ASSERT_TRUE(converter.convert(VideoFrame{width, height, stride, after, {}}, expected.planes()));
        I420 kept(width, height);
        // kept first holds the old picture, so only rows that convertRows rewrites can turn it
        // into the new one.
        ASSERT_TRUE(converter.convert(VideoFrame{width, height, stride, before, {}}, kept.planes()));
        ASSERT_TRUE(converter.convertRows(VideoFrame{width, height, stride, after, {}}, kept.planes(), c.top, c.bottom));
        EXPECT_TRUE(kept.bytes == expected.bytes);
    }
    // Rows of a frame at another size mean nothing in the planes.
    I420Converter converter(width, height);
    I420 planes(width, height);
    const auto other = texture(320, 180, 320 * 4);
    // convertRows returns false when the frame's size differs from the converter's.
    EXPECT_FALSE(converter.convertRows(VideoFrame{320, 180, 320 * 4, other, {}}, planes.planes(), 0, 10));
}

}  // namespace
}  // namespace quillon::platform
