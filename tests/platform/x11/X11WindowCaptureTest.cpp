/*
 * Drives a WindowCapture end to end on a test X server. CaptureFixture opens windows through the
 * test client and builds a capture from each window's reported geometry. The capture sends its
 * output to the DecodedStream's port, so each test asserts on decoded pictures rather than on
 * capture internals. Failures the capture reports are collected under a mutex and signalled
 * through a condition variable, since they can arrive on another thread. Each test opens windows,
 * builds and starts the capture, changes the window through client requests, waits for a matching
 * picture or failure, and stops the capture before the fixture goes away.
 */
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "X11Fixture.h"
#include "host/core/HostFailure.h"
#include "host/media/WindowCapture.h"
#include "host/media/WindowStreamError.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/x11/X11WindowStreamSource.h"
#include "platform/x264/X264Compression.h"
#include "support/common/Await.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using testing::centreIs;
using testing::DecodedStream;
using testing::near;
using testing::X11Fixture;
using Picture = DecodedStream::Picture;

// Colours are packed as 0xRRGGBB and pair with the hex strings sent to the test client, such as
// "#ff0000" for kRed.
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// The failure callback captures `this`, so a capture must be destroyed before its fixture; each
// test declares the capture after the fixture, so it goes first.
struct CaptureFixture : X11Fixture {
    // The window stream source is built on the base fixture's X connection, which is constructed
    // before this member.
    CaptureFixture() : streams(connection) {}

    // A capture of the test window `name` under "standard" to `stream`'s port.
    std::unique_ptr<WindowCapture> capture(const std::string& name, std::chrono::nanoseconds firstFrameWait = 6s) {
        // The test client reports geometry as JSON: the window id, plus an x, y, width and height
        // that become the capture's frame.
        const auto g = client.geometry(name);
        const DisplayRect frame{g["x"].get<double>(), g["y"].get<double>(), g["width"].get<double>(),
                                g["height"].get<double>()};
        auto made = std::make_unique<WindowCapture>(
            g["window"].get<std::uint32_t>(), frame, VideoProfile::standard(), stream.port(), 0x51,
            WindowCapture::Services{&codec, &streams, &network, firstFrameWait});
        // Records each failure's code and detail and wakes waitForFailure; the lock is needed
        // because the callback may run off the test thread while tests read `failures` under the
        // same mutex.
        made->setOnFailure([this](const HostFailure& failure) {
            std::lock_guard lock(mutex);
            failures.emplace_back(failure.code(), failure.diagnosticDetail());
            failed.notify_all();
        });
        return made;
    }

    // Both run the capture's asynchronous operation on `io` until it finishes; an exception from
    // start reaches the test, which the start-failure test relies on.
    void start(WindowCapture& c) { testsupport::await(io, c.start()); }
    void stop(WindowCapture& c) { testsupport::await(io, c.stop()); }

    // Returns true once at least one failure is recorded, including one that arrived before the
    // call, because the predicate is checked before waiting; returns false after `bound` with
    // none.
    bool waitForFailure(std::chrono::milliseconds bound = 15s) {
        std::unique_lock lock(mutex);
        return failed.wait_for(lock, bound, [&] { return !failures.empty(); });
    }

    // Waits for a decoded picture whose centre pixel matches `colour`; an empty result means none
    // came.
    std::optional<Picture> picture(std::uint32_t colour) {
        return stream.waitFor([&](const Picture& p) { return centreIs(p, colour); });
    }

    asio::io_context io;
    UdpDatagramNetwork network;
    X264Compression codec;
    X11WindowStreamSource streams;
    DecodedStream stream;
    std::mutex mutex;
    std::condition_variable failed;
    // Code and diagnostic detail of each reported failure, in the order reported.
    std::vector<std::pair<std::string, std::string>> failures;
};

TEST(X11WindowCaptureTest, TheWindowsPictureArrivesInTheStreamAlsoWhileCovered) {
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 400, 300, "#ff0000");
    f.client.open("cover", "Cover", 700, 100, 200, 200, "#0000ff");
    auto capture = f.capture("target");
    // The capture's size is fixed from the frame read at construction, before any picture is sent.
    EXPECT_EQ(capture->width(), 400);
    EXPECT_EQ(capture->height(), 300);
    f.start(*capture);
    const auto first = f.picture(kRed);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 400);
    EXPECT_EQ(first->height, 300);
    // The first picture must be a keyframe so the decoder can start from it.
    EXPECT_TRUE(first->keyFrame);

    // The cover window, opened off to the side, is moved over the target; the test goes on only
    // once the client reports the change settled.
    ASSERT_TRUE(f.client.request({{"cmd", "cover"}, {"name", "cover"}, {"over", "target"}})["settled"].get<bool>());
    // The window's own pixmap still holds its content: a change made while covered shows.
    f.client.request({{"cmd", "color"}, {"name", "target"}, {"color", "#00ff00"}});
    ASSERT_TRUE(f.picture(kGreen)) << "the covered window's new colour never arrived";
    // The content has not changed since the green picture, so a new keyframe shows the request
    // itself produces a picture that carries the current content.
    capture->requestKeyframe();
    const auto forced = f.stream.waitFor([](const Picture& p) { return p.keyFrame; });
    ASSERT_TRUE(forced) << "a keyframe request without any change brought no picture";
    EXPECT_TRUE(centreIs(*forced, kGreen));

    f.stop(*capture);
    // Locked because the failure callback writes `failures` from another thread.
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.failures.empty());
}

TEST(X11WindowCaptureTest, APartlyRepaintedWindowArrivesWholeWithEachChangeInPlace) {
    // Only the damaged rows are converted again; every picture must still be the whole window.
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 400, 300, "#ff0000");
    auto capture = f.capture("target");
    f.start(*capture);
    ASSERT_TRUE(f.picture(kRed));

    struct Band {
        int top;
        int height;
        const char* colour;
        std::uint32_t rgb;
    };
    // Bands whose edges fall inside pairs of rows, and a last one over part of the first.
    const Band bands[] = {{41, 60, "#00ff00", kGreen}, {181, 61, "#0000ff", kBlue}, {121, 30, "#ffffff", kWhite},
                          {71, 59, "#0000ff", kBlue}};
    // Expected colour of each of the window's 300 rows, updated as each band is painted so it
    // mirrors the window.
    std::array<std::uint32_t, 300> rows;
    rows.fill(kRed);
    for (const auto& band : bands) {
        f.client.request({{"cmd", "fill"},
                          {"name", "target"},
                          {"color", band.colour},
                          {"x", 0},
                          {"y", band.top},
                          {"width", 400},
                          {"height", band.height}});
        // For the first band, rows 41 to 100 turn green. The white band covers rows 121 to 150,
        // and the last blue band, rows 71 to 129, overwrites parts of both.
        std::fill_n(rows.begin() + band.top, band.height, band.rgb);
        // A picture counts once column 200 on the band's middle row matches; for the first band
        // that row is 41 + 60 / 2 = 71.
        const int middle = band.top + band.height / 2;
        const auto picture = f.stream.waitFor([&](const Picture& p) { return near(p.pixel(200, middle), band.rgb); });
        ASSERT_TRUE(picture) << "the band at row " << band.top << " never arrived";
        // Checked away from the edges, which lossy coding blurs.
        for (int y = 4; y < 300; y += 8) {
            // A sampled row is skipped when it lies within 4 rows of any band's top or bottom,
            // including bands not yet painted. For the first band, y = 44 (3 from top 41) and y =
            // 100 (1 from bottom 101) are skipped, while y = 52 is checked.
            const auto edge = std::find_if(std::begin(bands), std::end(bands), [&](const Band& b) {
                return std::abs(y - b.top) < 4 || std::abs(y - (b.top + b.height)) < 4;
            });
            if (edge != std::end(bands)) continue;
            // Rows away from every edge must match the expected colour. A picture that lost
            // earlier bands or the red background fails here, even if the new band is correct.
            EXPECT_TRUE(near(picture->pixel(200, y), rows[static_cast<std::size_t>(y)]))
                << "row " << y << " after the band at row " << band.top;
        }
    }
    f.stop(*capture);
}

TEST(X11WindowCaptureTest, AResizedWindowStaysAtTheStreamsSizeAndFramesKeepTheProfilesPace) {
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 320, 240, "#0000ff");
    auto capture = f.capture("target");
    f.start(*capture);
    ASSERT_TRUE(f.picture(kBlue));

    // The window grows to 500 by 200 after the capture was built at 320 by 240.
    ASSERT_TRUE(f.client.request({{"cmd", "resize"}, {"name", "target"}, {"width", 500}, {"height", 200}})["settled"]
                    .get<bool>());
    f.client.request({{"cmd", "color"}, {"name", "target"}, {"color", "#ff0000"}});
    // The new colour shows this picture was taken after the resize; it must still have the size
    // the capture was built with.
    const auto resized = f.picture(kRed);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 320);
    EXPECT_EQ(resized->height, 240);

    // Content that changes far more often than the profile's 30 frames a second.
    f.client.request({{"cmd", "animate"}, {"name", "target"}, {"fps", 200}});
    int seen = 0;
    // The predicate counts every picture and ends the wait at the twelfth, leaving at least 12
    // timestamps.
    f.stream.waitFor([&](const Picture&) { return ++seen == 12; });
    const auto& stamps = f.stream.timestamps();
    ASSERT_GE(stamps.size(), 12u);
    // Checks the last ten gaps, each against the stamp before it, which exists because there are
    // at least 12 stamps.
    for (std::size_t i = stamps.size() - 10; i < stamps.size(); ++i) {
        // The stamps count 90000 per second, so one frame at 30 a second is 3000 ticks; gaps down
        // to 2999 pass.
        EXPECT_GE(stamps[i] - stamps[i - 1], 90000u / 30 - 1) << "pictures closer than one frame interval";
    }
    f.stop(*capture);
}

TEST(X11WindowCaptureTest, ClosingTheWindowStopsTheCaptureWithItsFailure) {
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 320, 240, "#ff0000");
    auto capture = f.capture("target");
    f.start(*capture);
    ASSERT_TRUE(f.picture(kRed));
    // Closing the window while it streams must make the capture report a failure on its own,
    // without any call from the test.
    f.client.request({{"cmd", "close"}, {"name", "target"}});
    ASSERT_TRUE(f.waitForFailure());
    {
        std::lock_guard lock(f.mutex);
        // Exactly one failure is expected: code CAPTURE_STOPPED with the detail text reported for
        // a closed window.
        EXPECT_EQ(f.failures, (std::vector<std::pair<std::string, std::string>>{
                                  {"CAPTURE_STOPPED", "画面取得が停止しました: ウィンドウが閉じられました。"}}));
    }
    EXPECT_NO_THROW(f.stop(*capture));  // the stream stopped by itself: still a clean stop
    EXPECT_FALSE(capture->started());
}

TEST(X11WindowCaptureTest, AMinimisedWindowDeliversNothingAndTheWatchdogSaysSo) {
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 320, 240, "#ff0000");
    // A 300 ms first-frame wait makes the watchdog report quickly instead of after the 6 s
    // default.
    auto capture = f.capture("target", 300ms);
    // Minimised before the start, so no first frame can come.
    ASSERT_TRUE(f.client.request({{"cmd", "minimize"}, {"name", "target"}})["settled"].get<bool>());
    f.start(*capture);
    ASSERT_TRUE(f.waitForFailure());
    {
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(f.failures,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"WINDOW_UNAVAILABLE", "この窓の映像を取得できませんでした。別の窓を選んでください。"}}));
    }
    // Shown again, it streams.
    f.client.request({{"cmd", "restore"}, {"name", "target"}});
    // The capture keeps running after the watchdog failure, so restoring the window is enough for
    // pictures to arrive.
    EXPECT_TRUE(f.picture(kRed));
    f.stop(*capture);
}

TEST(X11WindowCaptureTest, AWindowGoneBeforeTheStartFailsTheStart) {
    CaptureFixture f;
    f.client.open("target", "Target", 100, 100, 320, 240, "#ff0000");
    auto capture = f.capture("target");
    // The window is closed after the capture read its geometry but before start.
    f.client.request({{"cmd", "close"}, {"name", "target"}});
    EXPECT_THROW(f.start(*capture), WindowStreamError);
    EXPECT_FALSE(capture->started());
    EXPECT_NO_THROW(f.stop(*capture));
    // A start that failed on a missing window leaves the shared X connection usable.
    EXPECT_TRUE(f.connection->isHealthy());
}

}  // namespace
}  // namespace quillon::platform
