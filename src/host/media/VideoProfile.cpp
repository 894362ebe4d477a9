/*
 * Holds the fixed table of five quality profiles, found by exact name, by first position or as a
 * whole, and fits a window's size into a profile's box with even sides.
 */
#include "host/media/VideoProfile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/core/HostFailure.h"

namespace quillon {

namespace {

const std::array<VideoProfile, 5>& profiles() {
    static const std::array<VideoProfile, 5> kProfiles = {{
        {"standard", 1280, 720, 30, 3'000'000},
        {"fine", 1920, 1080, 30, 8'000'000},
        {"smooth", 1920, 1080, 60, 12'000'000},
        {"wqhd60", 2560, 1440, 60, 20'000'000},
        {"wqhd120", 2560, 1440, 120, 35'000'000},
    }};
    return kProfiles;
}

std::int64_t evenSide(double value) {
    // Truncation toward zero; NaN or a non-positive side falls to the floor of 2 below.
    std::int64_t side = 0;
    if (std::isfinite(value) && value > 0) {
        // Values at or above 9e18 are capped before the cast, keeping the conversion within the
        // range of a 64-bit integer.
        side = value >= 9.0e18 ? std::int64_t{9'000'000'000'000'000'000} : static_cast<std::int64_t>(value);
    }
    if (side <= 2) return 2;
    return side % 2 == 0 ? side : side - 1;
}

}  // namespace

VideoProfile VideoProfile::named(const std::string& name) {
    for (const auto& profile : profiles()) {
        if (profile.name == name) return profile;
    }
    throw HostFailure("INVALID_QUALITY", "指定された画質は使えません。");
}

VideoProfile VideoProfile::standard() { return profiles()[0]; }

std::span<const VideoProfile> VideoProfile::all() { return profiles(); }

VideoProfile::PictureSize VideoProfile::size(double frameWidth, double frameHeight) const {
    // The scale is capped at 1, so a small window keeps its size: window 1000×501 in the 1280×720
    // profile gives scales 1.28, 1.437 and 1, hence 1000×500 once the odd side is evened.
    const double scale =
        std::min({static_cast<double>(width) / frameWidth, static_cast<double>(height) / frameHeight, 1.0});
    return {evenSide(frameWidth * scale), evenSide(frameHeight * scale)};
}

}  // namespace quillon
