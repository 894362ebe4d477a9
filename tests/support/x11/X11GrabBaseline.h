#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

// The baseline the benchmarks hold the host's capture against: ffmpeg grabbing a screen region
// with x11grab, encoding it with libx264 (`preset`, zerolatency) at `bitrate` bits a second and
// sending it as RTP to `port` on localhost. Runs for `seconds` when given, else until stopped.
struct X11GrabBaseline {
    std::string display;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int fps = 60;
    std::string preset = "ultrafast";
    std::int64_t bitrate = 0;
    std::uint16_t port = 0;
    std::optional<int> seconds;

    // ffmpeg's arguments, without the program name.
    std::vector<std::string> arguments() const {
        std::vector<std::string> args{"-nostdin",
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "x11grab",
                                      "-framerate",
                                      std::to_string(fps),
                                      "-video_size",
                                      std::to_string(width) + "x" + std::to_string(height),
                                      "-i",
                                      display + "+" + std::to_string(x) + "," + std::to_string(y)};
        if (seconds) args.insert(args.end(), {"-t", std::to_string(*seconds)});
        args.insert(args.end(),
                    {"-c:v", "libx264", "-preset", preset, "-tune", "zerolatency", "-b:v", std::to_string(bitrate),
                     "-pix_fmt", "yuv420p", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
        return args;
    }
};

}  // namespace quillon::testing
