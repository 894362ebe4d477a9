#include "platform/x11/X11WindowPixmap.h"

#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <utility>

#include "platform/x11/X11Error.h"
#include "platform/x11/XcbErrorTrap.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {

namespace {

// BGRX in memory: 32 bits a pixel, blue in the lowest byte, on a little-endian server.
bool isBgrx(XcbConnection& x, std::uint8_t depth, xcb_visualid_t visualID) {
    if (depth != 24 && depth != 32) return false;
    const auto format = x.pixmapFormat(depth);
    if (!format || format->bits_per_pixel != 32 || format->scanline_pad != 32) return false;
    if (xcb_get_setup(x.get())->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(&x.screen()); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id != visualID) continue;
            return visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0xFF00 &&
                   visuals.data->blue_mask == 0xFF;
        }
    }
    return false;
}

}  // namespace

X11WindowPixmap::X11WindowPixmap(std::shared_ptr<XcbConnection> connection, xcb_window_t window)
    : connection_(std::move(connection)), window_(window) {
    xcb_connection_t* c = connection_->get();
    damage_ = xcb_generate_id(c);
    damaged_ = xcb_generate_id(c);
    XcbErrorTrap trap(c);
    trap.watch(xcb_composite_redirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    trap.watch(xcb_damage_create_checked(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    trap.watch(xcb_xfixes_create_region_checked(c, damaged_, 0, nullptr));
    if (const auto error = trap.check()) {
        // Whatever did succeed is given back; the errors of a vanished window are dropped.
        xcb_discard_reply(c, xcb_xfixes_destroy_region_checked(c, damaged_).sequence);
        xcb_discard_reply(c, xcb_damage_destroy_checked(c, damage_).sequence);
        xcb_discard_reply(
            c, xcb_composite_unredirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence);
        xcb_flush(c);
        throw X11Error("the window cannot be captured (X error " + std::to_string(error->code) + ")");
    }
}

X11WindowPixmap::~X11WindowPixmap() {
    xcb_connection_t* c = connection_->get();
    freePixmap();
    xcb_discard_reply(c, xcb_xfixes_destroy_region_checked(c, damaged_).sequence);
    xcb_discard_reply(c, xcb_damage_destroy_checked(c, damage_).sequence);
    xcb_discard_reply(c,
                      xcb_composite_unredirect_window_checked(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence);
    segment_.reset();
    xcb_flush(c);
}

void X11WindowPixmap::freePixmap() {
    if (pixmap_ == XCB_PIXMAP_NONE) return;
    xcb_connection_t* c = connection_->get();
    xcb_discard_reply(c, xcb_free_pixmap_checked(c, pixmap_).sequence);
    pixmap_ = XCB_PIXMAP_NONE;
}

bool X11WindowPixmap::rename() {
    freePixmap();
    xcb_connection_t* c = connection_->get();
    const auto attributes = waitReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window_));
    const auto geometry = waitReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window_));
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    supported_ = isBgrx(*connection_, geometry->depth, attributes->visual);
    if (!supported_) return false;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbErrorTrap trap(c);
    trap.watch(xcb_composite_name_window_pixmap_checked(c, window_, pixmap));
    if (trap.check()) return false;  // unmapped again meanwhile
    pixmap_ = pixmap;
    width_ = geometry->width;
    height_ = geometry->height;
    border_ = geometry->border_width;

    const std::size_t needed = std::size_t{width_} * std::size_t{height_} * 4;
    if (!segment_ || segment_->size() < needed) {
        segment_.reset();
        segment_ = std::make_unique<ShmSegment>(c, needed);
    }
    stale_ = false;
    return true;
}

bool X11WindowPixmap::readChangedRows(xcb_xfixes_fetch_region_cookie_t cookie) {
    changedRows_.clear();
    const auto region = waitReply(connection_->get(), xcb_xfixes_fetch_region_reply, cookie);
    if (!region) return false;
    const xcb_rectangle_t* rectangles = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    // Damage is given relative to the window's inside, as the picture is; a border lies outside.
    // A region comes in bands from top to bottom, so touching rectangles follow each other.
    for (int i = 0; i < count; ++i) {
        const int top = std::max(0, int{rectangles[i].y});
        const int bottom = std::min(int{height_}, int{rectangles[i].y} + int{rectangles[i].height});
        if (top >= bottom) continue;
        if (!changedRows_.empty() && top <= changedRows_.back().bottom && top >= changedRows_.back().top) {
            changedRows_.back().bottom = std::max(changedRows_.back().bottom, bottom);
        } else {
            changedRows_.push_back({top, bottom});
        }
    }
    return true;
}

X11WindowPixmap::Grab X11WindowPixmap::grab(std::chrono::nanoseconds presentationTime, quillon::VideoFrame& frame) {
    xcb_connection_t* c = connection_->get();
    // The damage moves into the region as it is cleared. Its reply comes in ahead of the
    // picture's, so reading it costs no round trip of its own.
    xcb_damage_subtract(c, damage_, XCB_NONE, damaged_);
    const auto fetched = xcb_xfixes_fetch_region(c, damaged_);
    bool continuous = std::exchange(continuous_, false);
    // A pixmap named before a resize or an unmap no longer matches the window; one more
    // attempt with a fresh name covers a change that raced with the last one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stale_ || pixmap_ == XCB_PIXMAP_NONE) {
            continuous = false;
            if (!rename()) {
                xcb_discard_reply(c, fetched.sequence);
                return supported_ ? Grab::unavailable : Grab::unsupported;
            }
        }
        // The pixmap holds the window with its border; the picture is the inside.
        const auto reply = waitReply(
            c, xcb_shm_get_image_reply,
            xcb_shm_get_image(c, pixmap_, static_cast<std::int16_t>(border_), static_cast<std::int16_t>(border_),
                              width_, height_, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(), 0));
        if (reply) {
            frame.width = width_;
            frame.height = height_;
            frame.bytesPerRow = width_ * 4;
            frame.bgra = {segment_->data(), std::size_t{width_} * std::size_t{height_} * 4};
            frame.presentationTime = presentationTime;
            frame.changedRows.reset();
            if (!continuous) {
                xcb_discard_reply(c, fetched.sequence);
            } else if (readChangedRows(fetched)) {
                frame.changedRows = std::span<const quillon::VideoFrame::Rows>(changedRows_);
            }
            continuous_ = true;
            return Grab::frame;
        }
        stale_ = true;
    }
    xcb_discard_reply(c, fetched.sequence);
    return Grab::unavailable;
}

}  // namespace quillon::platform
