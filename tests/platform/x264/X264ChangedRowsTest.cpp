// The session converts only the rows a frame says it changed into the pictures it keeps; what a
// viewer decodes must still be the window's whole current picture.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x264/PrepareSession.h"
#include "platform/x264/X264CompressionSession.h"
#include "support/media/H264Decoder.h"

namespace quillon::platform {
namespace {

using testing::H264Decoder;
using Rows = VideoFrame::Rows;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kStripes = 8;  // horizontal stripes of 30 rows
constexpr int kStripeRows = kHeight / kStripes;

using Rgb = std::uint32_t;  // 0xRRGGBB
constexpr std::array<Rgb, 6> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFFFF00};
using Stripes = std::array<Rgb, kStripes>;

Stripes allOf(Rgb colour) {
    Stripes stripes;
    stripes.fill(colour);
    return stripes;
}

Rows stripeRows(int stripe) { return {stripe * kStripeRows, (stripe + 1) * kStripeRows}; }

// A session at 320x240 whose pictures come back decoded, one frame at a time.
class DecodingSession {
public:
    DecodingSession()
        : session_(kWidth, kHeight, [this](H264CompressionResult result, const EncodedVideoSample* sample) {
              std::lock_guard lock(mutex_);
              if (result == H264CompressionResult::ok && sample != nullptr) samples_.push_back(unitsOf(*sample));
          }) {
        prepareSession(session_, 4'000'000, 300);
    }

    // Encodes the picture of `stripes` (at `width` x `height`, scaled when that is not the
    // session's size) naming `changed` as its changed rows, and decodes what came out.
    H264Decoder::Picture send(const Stripes& stripes, std::optional<std::vector<Rows>> changed,
                              bool keyframe = false, int width = kWidth, int height = kHeight) {
        const int stride = width * 4 + 16;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const Rgb colour = stripes[static_cast<std::size_t>(y * kStripes / height)];
            for (int x = 0; x < width; ++x) {
                auto* p = &pixels[static_cast<std::size_t>(y * stride + x * 4)];
                p[0] = static_cast<std::uint8_t>(colour);
                p[1] = static_cast<std::uint8_t>(colour >> 8);
                p[2] = static_cast<std::uint8_t>(colour >> 16);
                p[3] = 255;
            }
        }
        VideoFrame frame{width, height, stride, pixels, std::chrono::milliseconds(33 * frames_++)};
        if (changed) frame.changedRows = std::span<const Rows>(*changed);
        EXPECT_EQ(session_.encodeFrame(frame, keyframe), H264CompressionResult::ok);
        session_.completeFrames();
        std::vector<std::vector<std::uint8_t>> units;
        {
            std::lock_guard lock(mutex_);
            if (samples_.empty()) {
                ADD_FAILURE() << "no sample for frame " << frames_ - 1;
                return {};
            }
            units = std::move(samples_.front());
            samples_.pop_front();
        }
        const auto pictures = decoder_.decode(units);
        if (pictures.size() != 1) {
            ADD_FAILURE() << pictures.size() << " pictures decoded from frame " << frames_ - 1;
            return {};
        }
        return pictures[0];
    }

private:
    static std::vector<std::vector<std::uint8_t>> unitsOf(const EncodedVideoSample& sample) {
        std::vector<std::vector<std::uint8_t>> units;
        if (!sample.notSync) {
            for (const auto& set : sample.parameterSets) units.emplace_back(set.begin(), set.end());
        }
        const auto data = sample.data.value_or(std::span<const std::uint8_t>{});
        for (std::size_t at = 0; at + 4 <= data.size();) {
            const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                       (std::size_t{data[at + 2]} << 8) | data[at + 3];
            units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
            at += 4 + length;
        }
        return units;
    }

    std::mutex mutex_;
    std::deque<std::vector<std::vector<std::uint8_t>>> samples_;
    int frames_ = 0;
    H264Decoder decoder_;
    X264CompressionSession session_;  // last: its thread stops before the records go
};

void expectStripes(const H264Decoder::Picture& picture, const Stripes& expected, const std::string& when) {
    ASSERT_EQ(picture.width, kWidth) << when;
    ASSERT_EQ(picture.height, kHeight) << when;
    for (int stripe = 0; stripe < kStripes; ++stripe) {
        const auto got = picture.pixel(kWidth / 2, stripe * kStripeRows + kStripeRows / 2);
        const Rgb want = expected[static_cast<std::size_t>(stripe)];
        const int channels[3] = {static_cast<int>(want & 0xFF), static_cast<int>((want >> 8) & 0xFF),
                                 static_cast<int>(want >> 16)};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[static_cast<std::size_t>(c)], channels[c], 40)
                << when << ": stripe " << stripe << " channel " << c;
        }
    }
}

TEST(X264ChangedRowsTest, AWindowThatChangesAStripeAtATimeDecodesToItsWholePicture) {
    // Each frame is converted into the other of the two pictures, which last held the frame
    // before the previous one: it must take the previous frame's changes as well as its own.
    DecodingSession session;
    Stripes window = allOf(kColours[0]);
    expectStripes(session.send(window, std::nullopt), window, "first frame");
    for (int frame = 1; frame <= 12; ++frame) {
        const int stripe = (frame * 3) % kStripes;
        window[static_cast<std::size_t>(stripe)] = kColours[static_cast<std::size_t>(frame) % kColours.size()];
        expectStripes(session.send(window, std::vector<Rows>{stripeRows(stripe)}), window,
                      "frame " + std::to_string(frame));
    }
    // Two changes at once, one of them at rows that do not start a pair of rows.
    window[1] = kColours[2];
    window[6] = kColours[3];
    expectStripes(session.send(window, std::vector<Rows>{{kStripeRows * 6, kStripeRows * 7}, stripeRows(1)}), window,
                  "two stripes");
    // A frame that changed nothing and a keyframe asked for without a change keep the picture.
    expectStripes(session.send(window, std::vector<Rows>{}), window, "no change");
    expectStripes(session.send(window, std::vector<Rows>{}, true), window, "keyframe");
}

TEST(X264ChangedRowsTest, RowsOutsideTheChangedOnesKeepThePictureBefore) {
    // Frames here hold a whole new picture but name only some rows changed: the named rows show
    // the new picture, the others the one before, until a frame cannot tell what changed.
    DecodingSession session;
    const Rgb red = kColours[0], green = kColours[1], blue = kColours[2];
    // Both pictures are filled whole at first.
    expectStripes(session.send(allOf(red), std::nullopt), allOf(red), "first frame");
    expectStripes(session.send(allOf(red), std::vector<Rows>{}), allOf(red), "second frame");

    Stripes expected = allOf(red);
    expected[3] = expected[4] = green;
    expectStripes(session.send(allOf(green), std::vector<Rows>{{3 * kStripeRows, 5 * kStripeRows}}), expected,
                  "stripes 3 and 4 changed");
    expectStripes(session.send(allOf(green), std::vector<Rows>{}), expected, "nothing changed");
    expectStripes(session.send(allOf(green), std::vector<Rows>{}, true), expected, "keyframe, nothing changed");
    expectStripes(session.send(allOf(green), std::nullopt), allOf(green), "changes unknown");

    // A frame of another size is scaled whole; the rows the next frame names are changes
    // against that frame, so both pictures are filled whole again.
    expectStripes(session.send(allOf(blue), std::vector<Rows>{}, false, 480, 360), allOf(blue), "scaled");
    expectStripes(session.send(allOf(red), std::vector<Rows>{stripeRows(0)}), allOf(red), "after the scaled one");
    expectStripes(session.send(allOf(red), std::vector<Rows>{}), allOf(red), "the next one");
}

}  // namespace
}  // namespace quillon::platform
