#include "BareEncode.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include <libyuv/convert_from_argb.h>

#include "platform/x264/X264CompressionSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillon::platform::X264CompressionSession;

constexpr int kPictures = 16;
constexpr std::uint32_t kColour = 0x3060a0;  // the bench window's colour

// The test window's animation frame `index`: its colour, and stripes 16 pixels wide every 64
// in the inverse colour, moved on 7 pixels a frame.
void paint(std::vector<std::uint8_t>& bgra, int width, int height, int index) {
    const std::uint32_t stripe = kColour ^ 0x00FFFFFF;
    const int offset = (index * 7) % 64;
    for (int x = 0; x < width; ++x) {
        const bool inStripe = x >= offset && (x - offset) % 64 < 16;
        const std::uint32_t pixel = 0xFF000000 | (inStripe ? stripe : kColour);
        std::memcpy(&bgra[static_cast<std::size_t>(x) * 4], &pixel, 4);
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 1; y < height; ++y) std::memcpy(&bgra[row * static_cast<std::size_t>(y)], bgra.data(), row);
}

}  // namespace

int runBareEncode(const quillon::VideoProfile& profile, int width, int height, int seconds) {
    X264CompressionSession::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.realTime = true;
    settings.allowFrameReordering = false;
    settings.constrainedBaseline = true;
    settings.averageBitRate = profile.bitrate;
    settings.expectedFrameRate = profile.fps;
    settings.maxKeyFrameInterval = profile.fps;
    x264_param_t param;
    if (X264CompressionSession::buildParameters(settings, param) != quillon::H264CompressionResult::ok) return 1;
    x264_t* encoder = x264_encoder_open(&param);
    if (encoder == nullptr) return 1;

    std::vector<x264_picture_t> pictures(kPictures);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int i = 0; i < kPictures; ++i) {
        auto& picture = pictures[static_cast<std::size_t>(i)];
        x264_picture_alloc(&picture, X264_CSP_I420, width, height);
        paint(bgra, width, height, i);
        libyuv::ARGBToI420(bgra.data(), width * 4, picture.img.plane[0], picture.img.i_stride[0],
                           picture.img.plane[1], picture.img.i_stride[1], picture.img.plane[2],
                           picture.img.i_stride[2], width, height);
    }

    const auto interval = std::chrono::nanoseconds(1'000'000'000 / profile.fps);
    const std::int64_t frames = static_cast<std::int64_t>(seconds) * profile.fps;
    std::ostringstream line;
    line << "frames " << frames << " latency";
    const auto start = Clock::now();
    for (std::int64_t n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + n * interval);
        auto& picture = pictures[static_cast<std::size_t>(n % kPictures)];
        picture.i_pts = n * interval.count();
        picture.i_type = X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto submitted = Clock::now();
        if (x264_encoder_encode(encoder, &nals, &count, &picture, &out) < 0) return 1;
        line << ' ' << std::chrono::duration<double, std::milli>(Clock::now() - submitted).count();
    }
    for (auto& picture : pictures) x264_picture_clean(&picture);
    x264_encoder_close(encoder);
    std::printf("%s\n", line.str().c_str());
    std::fflush(stdout);
    return 0;
}

std::vector<double> parseBareEncode(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    std::int64_t frames = 0;
    if (!(in >> word) || word != "frames" || !(in >> frames) || !(in >> word) || word != "latency") return {};
    std::vector<double> latencies;
    for (double ms = 0; in >> ms;) latencies.push_back(ms);
    return latencies;
}
