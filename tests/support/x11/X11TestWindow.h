#pragma once

#include <chrono>
#include <cstdint>

#include <xcb/xcb.h>

namespace quillon::testing {

// One window of the X11 test client: what it is, what it shows and what happened to it.
struct X11TestWindow {
    using Clock = std::chrono::steady_clock;

    xcb_window_t id = 0;
    xcb_gcontext_t gc = 0;
    std::uint32_t colour = 0;  // 0xRRGGBB
    int width = 0;
    int height = 0;
    double animateFps = 0;  // 0: still
    Clock::time_point nextFrame{};
    std::uint64_t frame = 0;
    bool mapped = false;
    bool destroyed = false;
    std::uint64_t configures = 0;  // ConfigureNotify events seen, real or from the window manager

    // Fills the window with `pixel`.
    void paint(xcb_connection_t* c, std::uint32_t pixel);

    // Fills one rectangle of the window with `pixel`; the rest keeps what it shows.
    void fill(xcb_connection_t* c, std::uint32_t pixel, int x, int y, int width, int height);

    // Draws the next picture when an animation frame is due: moving stripes over the colour,
    // so every frame changes the whole picture.
    void animate(xcb_connection_t* c);

    // The shorter of `timeout` (milliseconds, -1 for none) and the time to the next frame.
    int untilNextFrame(int timeout) const;
};

}  // namespace quillon::testing
