/*
 * Paints a striped animation into one BGRA buffer and hands each of kPictures frames to
 * prepareBarePicture before timing starts. Those pictures are then submitted in a cycle on a fixed
 * schedule at the profile's rate, timing only each encode call. The times go out as one line,
 * which parseBareEncode reads back.
 */
#include "BareEncode.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/BareX264.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 16;
constexpr std::uint32_t kColour = 0x3060a0;  // the bench window's colour

// The test window's animation frame `index`: its colour, and stripes 16 pixels wide every 64
// in the inverse colour, moved on 7 pixels a frame.
void paint(std::vector<std::uint8_t>& bgra, int width, int height, int index) {
    const std::uint32_t stripe = kColour ^ 0x00FFFFFF;
    // The offset stays in 0..63; frame 10 gives 70 % 64 = 6, and columns before the offset keep
    // the base colour.
    const int offset = (index * 7) % 64;
    for (int x = 0; x < width; ++x) {
        const bool inStripe = x >= offset && (x - offset) % 64 < 16;
        const std::uint32_t pixel = 0xFF000000 | (inStripe ? stripe : kColour);
        std::memcpy(&bgra[static_cast<std::size_t>(x) * 4], &pixel, 4);
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // Every row equals row 0, so only that row is computed and the rest are copies of it.
    for (int y = 1; y < height; ++y) std::memcpy(&bgra[row * static_cast<std::size_t>(y)], bgra.data(), row);
}

}  // namespace

int runBareEncode(const quillon::VideoProfile& profile, int width, int height, int seconds) {
    x264_t* encoder = quillon::bench::openBareX264(profile, width, height);
    if (encoder == nullptr) return 1;

    std::vector<x264_picture_t> pictures(kPictures);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int i = 0; i < kPictures; ++i) {
        paint(bgra, width, height, i);
        quillon::bench::prepareBarePicture(pictures[static_cast<std::size_t>(i)], bgra.data(), width, height);
    }

    // At 60 fps this is 16,666,666 ns in integer arithmetic.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / profile.fps);
    const std::int64_t frames = static_cast<std::int64_t>(seconds) * profile.fps;
    std::ostringstream line;
    line << "frames " << frames << " latency";
    const auto start = Clock::now();
    for (std::int64_t n = 0; n < frames; ++n) {
        // Sleeping until an absolute time keeps a slow encode from delaying every later frame.
        std::this_thread::sleep_until(start + n * interval);
        auto& picture = pictures[static_cast<std::size_t>(n % kPictures)];
        picture.i_pts = n * interval.count();
        picture.i_type = X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto submitted = Clock::now();
        // On failure it returns 1 and nothing is printed.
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
    // The frames count is read but not checked against the number of latencies.
    if (!(in >> word) || word != "frames" || !(in >> frames) || !(in >> word) || word != "latency") return {};
    std::vector<double> latencies;
    for (double ms = 0; in >> ms;) latencies.push_back(ms);
    return latencies;
}
