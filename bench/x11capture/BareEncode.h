#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/media/VideoProfile.h"

// x264 alone, with the session's very parameters for `profile` at `width` × `height`, over
// pictures already in I420 that look like the animated test window (a flat colour crossed by
// moving stripes), submitted at the profile's rate as the capture would. Runs `seconds` in the
// calling process and writes one line to standard output: the frames and the wall time of each
// encode (submission to the picture's last unit) as "frames <n> latency <ms> <ms> ...".
int runBareEncode(const quillon::VideoProfile& profile, int width, int height, int seconds);

// The latencies in milliseconds from that line; empty when it is not one.
std::vector<double> parseBareEncode(const std::string& line);
