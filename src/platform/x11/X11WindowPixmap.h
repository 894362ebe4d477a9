#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "host/media/VideoFrame.h"
#include "platform/x11/ShmSegment.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// The pictures of one window: the window is redirected (XComposite, automatic), so the server
// keeps its whole content in a pixmap of its own even where other windows cover it; a damage
// object (XDamage) tells when that content changes; the pixmap is copied into a shared-memory
// segment (MIT-SHM) that is reused for every picture and grown only when the window grows.
//
// Not thread-safe: one serial queue uses it. Its destructor gives everything back to the
// server, and is quiet when the window is already gone.
class X11WindowPixmap {
public:
    enum class Grab {
        frame,        // `frame` holds the picture
        unavailable,  // not viewable (unmapped, minimised): no picture for now
        unsupported,  // the window's pixels are not 32-bit BGRX
    };

    // Redirects the window and starts tracking its damage. Throws X11Error when the window
    // does not exist (any more).
    X11WindowPixmap(std::shared_ptr<XcbConnection> connection, xcb_window_t window);
    ~X11WindowPixmap();
    X11WindowPixmap(const X11WindowPixmap&) = delete;
    X11WindowPixmap& operator=(const X11WindowPixmap&) = delete;

    xcb_damage_damage_t damage() const noexcept { return damage_; }

    // The window's current picture is needed again: after it was mapped, resized or
    // reconfigured, the old pixmap no longer shows it.
    void invalidate() noexcept { stale_ = true; }

    // The size the last picture was taken at.
    bool hasSize(std::uint16_t width, std::uint16_t height) const noexcept {
        return width == width_ && height == height_;
    }

    // Copies the window's current content. The frame's pixels live in the shared segment and
    // stay valid until the next grab. Clears the damage first, so a change made while the copy
    // runs is reported again. The frame names the rows damaged since the last picture; it
    // cannot tell them for the first picture, after a new pixmap was named, or after a grab
    // that gave no picture.
    Grab grab(std::chrono::nanoseconds presentationTime, quillon::VideoFrame& frame);

private:
    bool rename();
    void freePixmap();
    bool readChangedRows(xcb_xfixes_fetch_region_cookie_t cookie);

    std::shared_ptr<XcbConnection> connection_;
    xcb_window_t window_;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t damaged_ = 0;  // receives the damage as it is cleared
    bool continuous_ = false;          // the last grab gave a picture of the current pixmap
    std::vector<quillon::VideoFrame::Rows> changedRows_;
    xcb_pixmap_t pixmap_ = XCB_PIXMAP_NONE;
    bool stale_ = true;
    bool supported_ = true;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::uint16_t border_ = 0;
    std::unique_ptr<ShmSegment> segment_;
};

}  // namespace quillon::platform
