/*
 * Converts BGRA frames into caller-owned I420 planes with libyuv. A frame at the planes' size goes
 * straight through convertBand on the calling thread. A frame of another size is scaled bilinearly
 * into scaled_ and then converted, through inBands, which uses a pool created on first need when
 * the picture is large. convertRows redoes only chosen row pairs of a frame at the planes' size.
 */
#include "platform/x264/I420Converter.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <boost/asio/post.hpp>

namespace quillon::platform {

namespace {

// Below about a megapixel one thread scales and converts a frame in less time than x264 takes to
// encode it; handing bands out would cost more than it saves.
constexpr std::int64_t kBandedPixels = 1'000'000;
// Caps a banded frame at the calling thread plus three pool threads.
constexpr unsigned kMostBands = 4;

}  // namespace

I420Converter::I420Converter(std::int32_t width, std::int32_t height) : width_(width), height_(height) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Example: 1920x1080 is 2,073,600 pixels, so on eight cores bands_ becomes 4, while 1280x720
    // (921,600) keeps one band. The product is taken in 64 bits so large sides cannot overflow it.
    if (std::int64_t{width} * height >= kBandedPixels && cores > 1) {
        bands_ = static_cast<int>(std::min(kMostBands, cores));
    }
}

I420Converter::~I420Converter() {
    if (helpers_) helpers_->join();
}

template <class Work>
bool I420Converter::inBands(Work work) {
    if (bands_ == 1) return work(0, height_);
    // The pool is built on the first banded frame and reused; it has bands_ - 1 threads because
    // band 0 runs on the calling thread.
    if (!helpers_) helpers_ = std::make_unique<boost::asio::thread_pool>(static_cast<std::size_t>(bands_ - 1));
    // Even band heights, so no chroma row is shared by two bands.
    const int rowsPerBand = ((height_ + bands_ - 1) / bands_ + 1) & ~1;
    std::atomic<bool> ok{true};
    // Example: height 1080 and 4 bands give 270 rows per band and 3 helper bands at rows 270, 540
    // and 810. Height 10 and 4 bands give 4 rows per band, so only 2 helper bands are needed.
    const int helperBands = std::max(0, std::min(bands_, (height_ + rowsPerBand - 1) / rowsPerBand) - 1);
    // The helpers capture work, ok and done by reference, so the wait below must finish before
    // this frame returns.
    std::latch done(helperBands);
    for (int band = 1; band <= helperBands; ++band) {
        boost::asio::post(*helpers_, [&, band] {
            const int first = band * rowsPerBand;
            if (!work(first, std::min(rowsPerBand, height_ - first))) ok = false;
            done.count_down();
        });
    }
    if (!work(0, std::min(rowsPerBand, height_))) ok = false;
    done.wait();
    return ok;
}

bool I420Converter::convertBand(const std::uint8_t* source, int sourceStride, const Planes& planes, int first,
                                int rows) const {
    // libyuv's "ARGB" is the memory order B, G, R, A: the frame's BGRA.
    return libyuv::ARGBToI420(source + static_cast<std::ptrdiff_t>(first) * sourceStride, sourceStride,
                              planes.y + static_cast<std::ptrdiff_t>(first) * planes.yStride, planes.yStride,
                              planes.u + static_cast<std::ptrdiff_t>(first / 2) * planes.uStride, planes.uStride,
                              planes.v + static_cast<std::ptrdiff_t>(first / 2) * planes.vStride, planes.vStride,
                              width_, rows) == 0;
}

bool I420Converter::convert(const quillon::VideoFrame& frame, const Planes& planes) {
    const bool scaling = frame.width != width_ || frame.height != height_;
    if (!scaling) {
        // Dropping the buffer frees its memory; a later change of size allocates it again.
        if (!scaled_.empty()) scaled_ = {};  // the window is back at the stream's size
        return convertBand(frame.bgra.data(), frame.bytesPerRow, planes, 0, height_);
    }
    scaled_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    return inBands([&](int first, int rows) {
        // ARGBScaleClip writes only rows [first, first + rows) of the full scaled picture, so each
        // band scales and converts its own rows without waiting for the other bands.
        return libyuv::ARGBScaleClip(frame.bgra.data(), frame.bytesPerRow, frame.width, frame.height, scaled_.data(),
                                     width_ * 4, width_, height_, 0, first, width_, rows,
                                     libyuv::kFilterBilinear) == 0 &&
               convertBand(scaled_.data(), width_ * 4, planes, first, rows);
    });
}

bool I420Converter::convertRows(const quillon::VideoFrame& frame, const Planes& planes, int top, int bottom) {
    if (frame.width != width_ || frame.height != height_) return false;
    // Example: rows 3 to 6 widen to 2 to 6, and rows 4 to 7 widen to 4 to 8, which is then clamped
    // to height_.
    top = std::max(0, top) & ~1;
    bottom = std::min(height_, (bottom + 1) & ~1);
    if (top >= bottom) return true;
    return convertBand(frame.bgra.data(), frame.bytesPerRow, planes, top, bottom - top);
}

}  // namespace quillon::platform
