#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "host/media/VideoFrame.h"

namespace quillon::platform {

// Turns a captured BGRA frame into the I420 planes x264 reads, in one pass over the pixels and
// without copying them first. A frame of another size than the planes is scaled as BGRA into a
// picture of the planes' size before the conversion (measured here, a third cheaper than
// converting at the window's size and scaling the I420 planes afterwards).
//
// A frame at the planes' size is converted on the calling thread: the session converts a frame
// while x264 still encodes the one before, so the conversion is hidden behind the encode, and
// spreading it over threads would only add the cost of handing it out (measured here, half as
// much CPU again at 1440p). Scaling a large window costs several times the conversion and would
// outlast the encode on one thread, so a large picture being scaled is cut into horizontal bands
// that a few threads scale and convert at once. Not thread-safe; one queue drives it.
class I420Converter {
public:
    // The destination planes and their row strides.
    struct Planes {
        std::uint8_t* y = nullptr;
        std::uint8_t* u = nullptr;
        std::uint8_t* v = nullptr;
        int yStride = 0;
        int uStride = 0;
        int vStride = 0;
    };

    I420Converter(std::int32_t width, std::int32_t height);
    ~I420Converter();
    I420Converter(const I420Converter&) = delete;
    I420Converter& operator=(const I420Converter&) = delete;

    // False when libyuv refused the frame.
    bool convert(const quillon::VideoFrame& frame, const Planes& planes);

    // Converts only the rows [top, bottom) of a frame at the planes' size, widened to whole
    // pairs of rows since each chroma row covers two; the planes' other rows keep what they
    // hold. False when the frame is of another size or libyuv refused it.
    bool convertRows(const quillon::VideoFrame& frame, const Planes& planes, int top, int bottom);

private:
    bool convertBand(const std::uint8_t* source, int sourceStride, const Planes& planes, int first, int rows) const;

    // Runs work(firstRow, rows) over the destination's rows in bands (even row counts, since
    // each chroma row covers two); true when every band succeeded.
    template <class Work>
    bool inBands(Work work);

    std::int32_t width_;
    std::int32_t height_;
    int bands_ = 1;
    std::unique_ptr<boost::asio::thread_pool> helpers_;  // once a frame needs scaling in bands
    std::vector<std::uint8_t> scaled_;  // BGRA at the destination's size, while the frames' size differs
};

}  // namespace quillon::platform
