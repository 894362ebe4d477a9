/*
 * Checks VideoProfile's fixed table of named profiles and its size fitting. named must return each
 * of five profiles exactly and reject any other spelling with INVALID_QUALITY, and standard and
 * all must agree with that table in order. size must shrink a width and height into the profile's
 * box, keeping the aspect, truncating and lowering each side to even, never below 2.
 */
#include "host/media/VideoProfile.h"

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"

namespace quillon {
namespace {

TEST(VideoProfileTest, NamedGivesEachProfileExactly) {
    // Rows give name, box width and height, fps and a final integer; their order must match all(),
    // and the first must equal standard().
    const std::vector<VideoProfile> expected = {
        {"standard", 1280, 720, 30, 3'000'000},   {"fine", 1920, 1080, 30, 8'000'000},
        {"smooth", 1920, 1080, 60, 12'000'000},   {"wqhd60", 2560, 1440, 60, 20'000'000},
        {"wqhd120", 2560, 1440, 120, 35'000'000},
    };
    for (const auto& profile : expected) {
        EXPECT_EQ(VideoProfile::named(profile.name), profile) << profile.name;
    }
    EXPECT_EQ(VideoProfile::standard(), expected[0]);
    EXPECT_EQ(std::vector<VideoProfile>(VideoProfile::all().begin(), VideoProfile::all().end()), expected)
        << "every profile, in the order offered";
}

TEST(VideoProfileTest, NamedRejectsEveryOtherName) {
    // Matching is exact, so case changes, a leading or trailing space, the empty name and prefixes
    // of real names all fail.
    for (const std::string name : {"Standard", "FINE", "", " standard", "standard ", "wqhd", "hd"}) {
        try {
            VideoProfile::named(name);
            // Reached only if named returned instead of throwing.
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), "INVALID_QUALITY");
            EXPECT_EQ(failure.diagnosticDetail(), "指定された画質は使えません。");
        }
    }
}

struct ProfileSizeCase {
    const char* profile;
    double width;
    double height;
    std::int64_t expectedWidth;
    std::int64_t expectedHeight;
};

TEST(VideoProfileTest, SizeFitsTheBoxKeepsAspectAndStaysEven) {
    // The scale is the smaller of box over side: for standard at 2000x1000, 1280/2000 = 0.64 is
    // below 720/1000 = 0.72, so the result is 1280x640. A side of 0, 1 or 3 still ends at 2.
    const ProfileSizeCase cases[] = {
        {"standard", 1000, 700, 1000, 700},   // smaller than the box: kept
        {"standard", 2000, 1000, 1280, 640},  // width-bound
        {"standard", 1001, 701, 1000, 700},   // odd sides lowered to even
        {"standard", 3, 3, 2, 2},
        {"standard", 5, 3, 4, 2},
        {"standard", 1, 1, 2, 2},  // never below 2
        {"standard", 0, 0, 2, 2},
        {"standard", 1280, 720, 1280, 720},
        {"standard", 720, 1280, 404, 720},       // height-bound: 720 × 0.5625 = 405 → 404
        {"standard", 1000.9, 700.9, 1000, 700},  // fractional points truncate
        {"wqhd120", 3840, 2160, 2560, 1440},
        {"fine", 5000, 100, 1920, 38},       // 100 × 0.384 = 38.4 → 38
        {"smooth", 1921, 1081, 1918, 1080},  // height-bound: 1919.2 → 1918
    };
    for (const auto& c : cases) {
        const auto size = VideoProfile::named(c.profile).size(c.width, c.height);
        EXPECT_EQ(size, (VideoProfile::PictureSize{c.expectedWidth, c.expectedHeight}))
            << c.profile << " " << c.width << "x" << c.height << " gave " << size.width << "x" << size.height;
    }
}

TEST(VideoProfileTest, SizeTakesAnyFrameWithWidthAndHeight) {
    struct Frame {
        double x, y, width, height;
    };
    // size accepts any type with width and height members, and x and y play no part.
    EXPECT_EQ(VideoProfile::standard().size(Frame{10, 20, 2000, 1000}), (VideoProfile::PictureSize{1280, 640}));
    // Negative sides are taken by magnitude: -1001 x -701 gives the same 1000x700 as 1001 x 701.
    EXPECT_EQ(VideoProfile::standard().size(Frame{10, 20, -1001, -701}), (VideoProfile::PictureSize{1000, 700}));
}

}  // namespace
}  // namespace quillon
