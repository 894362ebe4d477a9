/*
 * Draws into one test window with its graphics context. paint and fill set the GC's foreground
 * before each fill and flush straight after. The caller's event loop calls animate, which draws
 * only once nextFrame has passed, and untilNextFrame to cap its wait so that it wakes in time for
 * that frame.
 */
#include "support/x11/X11TestWindow.h"

#include <algorithm>
#include <vector>

namespace quillon::testing {

void X11TestWindow::paint(xcb_connection_t* c, std::uint32_t pixel) { fill(c, pixel, 0, 0, width, height); }

void X11TestWindow::fill(xcb_connection_t* c, std::uint32_t pixel, int x, int y, int width, int height) {
    if (destroyed) return;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t area = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(c, id, gc, 1, &area);
    xcb_flush(c);
}

void X11TestWindow::animate(xcb_connection_t* c) {
    if (animateFps <= 0 || destroyed || Clock::now() < nextFrame) return;
    // At 20 fps each step is 50,000,000 ns.
    nextFrame += std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / animateFps));
    // After a late wake-up this moves nextFrame to the present instead of drawing a burst of
    // catch-up frames.
    if (nextFrame < Clock::now()) nextFrame = Clock::now();
    ++frame;
    paint(c, colour);
    // Flips every RGB bit, so the stripes contrast with the base colour; for example 0x336699
    // becomes 0xCC9966.
    const std::uint32_t stripe = colour ^ 0x00FFFFFF;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &stripe);
    std::vector<xcb_rectangle_t> stripes;
    // Stripes are 16 px wide and repeat every 64 px, and each frame moves them 7 px; frame 10
    // starts them at 70 % 64 = 6.
    for (int x = static_cast<int>((frame * 7) % 64); x < width; x += 64) {
        stripes.push_back({static_cast<std::int16_t>(x), 0, 16, static_cast<std::uint16_t>(height)});
    }
    xcb_poly_fill_rectangle(c, id, gc, static_cast<std::uint32_t>(stripes.size()), stripes.data());
    xcb_flush(c);
}

int X11TestWindow::untilNextFrame(int timeout) const {
    if (animateFps <= 0 || destroyed) return timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now()).count();
    const int ms = static_cast<int>(std::max<std::int64_t>(0, left));
    // A frame that is already overdue gives 0. With a timeout of 100 and 30 ms left, the result is
    // 30.
    return timeout < 0 ? ms : std::min(timeout, ms);
}

}  // namespace quillon::testing
