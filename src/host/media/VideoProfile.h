#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace quillon {

// A named video quality the viewer can choose: the largest picture, the frame rate and the
// average bit rate of the stream.
struct VideoProfile {
    struct PictureSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const PictureSize&, const PictureSize&) = default;
    };

    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t bitrate = 0;

    // The profile of that exact name; throws HostFailure "INVALID_QUALITY" for any other.
    static VideoProfile named(const std::string& name);

    // The controller's profile until the viewer picks another.
    static VideoProfile standard();

    // Every profile, in the order the viewer is offered them.
    static std::span<const VideoProfile> all();

    // The encoded size for a window of the given size in pixels: shrunk to fit the profile's
    // box with its aspect ratio kept, never enlarged, each side even and at least 2.
    PictureSize size(double frameWidth, double frameHeight) const;

    // Same, for a window frame (any value with `width` and `height` members); a negative side
    // counts by its length, as a rectangle spanning the other way.
    template <class Frame>
    PictureSize size(const Frame& frame) const {
        return size(std::abs(static_cast<double>(frame.width)), std::abs(static_cast<double>(frame.height)));
    }

    friend bool operator==(const VideoProfile&, const VideoProfile&) = default;
};

}  // namespace quillon
