/*
 * Drives an X desktop from outside, as a user would, over one xcb connection. The constructor
 * opens the display, asks for property-change events on the root window and checks for XTEST. The
 * calls that query the display read window-manager properties of the root window or a window
 * through blocking request and reply pairs, each reply freed through Reply. Most waits retry a
 * check with eventually until the properties show the wanted state; bringToFront instead sleeps on
 * the connection between reads. picture copies what the root window shows at a window's place,
 * controls finds button frames in those pixels, and click turns a box in window coordinates into
 * an XTEST click in root coordinates.
 */
#include "PanelDriver.h"

#include "Eventually.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillon::systemtest {

namespace {

// xcb hands each reply over as memory allocated with malloc, which the caller must release with
// free; the unique_ptr does that when the scope ends, and a failed request leaves it null.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Interns with only_if_exists set to 0, so the server creates the atom if it has none by that
// name; a failed reply gives XCB_ATOM_NONE.
xcb_atom_t atomOf(xcb_connection_t* c, const char* name) {
    auto reply = owned(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The length is asked in 32-bit units, up to 1 << 16 of them, while the returned value length is
// in bytes, hence the division: a list of three windows is 12 bytes and gives three ids. An absent
// property, or one that is not 32-bit, gives an empty list.
std::vector<std::uint32_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
    auto reply =
        owned(xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* begin = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {begin, begin + xcb_get_property_value_length(reply.get()) / 4};
}

// Up to 4096 32-bit units (16384 bytes) of a property of any type, returned as raw bytes with no
// conversion of encoding; empty when absent or not 8-bit.
std::string textProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    auto reply = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!reply || reply->format != 8) return {};
    const auto* begin = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {begin, begin + xcb_get_property_value_length(reply.get())};
}

}  // namespace

// The screen number comes from the display string, so ":1.1" puts 1 in screenNumber and the loop
// steps the root iterator once. xcb_connect returns a connection object even when it fails, so it
// is disconnected before throwing.
PanelDriver::PanelDriver(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot open display " + display);
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    // The window manager's answers (the active window, the stacking order) are properties of
    // the root window; their changes wake bringToFront.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // A null reply means the server has no XTEST. The connection is closed here because the
    // destructor does not run for a constructor that throws.
    auto version = owned(xcb_test_get_version_reply(connection_, xcb_test_get_version(connection_, 2, 2), nullptr));
    if (!version) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the display has no XTEST");
    }
}

PanelDriver::~PanelDriver() { xcb_disconnect(connection_); }

void PanelDriver::sync() {
    // A round trip: every request before it has reached the server.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// The EWMH title is compared first; the older WM_NAME is read only when the EWMH title is empty. A
// listed window that is not yet viewable keeps the wait going, so the id returned is of a mapped
// window. The atoms are interned once, outside the retried check.
std::optional<std::uint32_t> PanelDriver::waitForWindow(const std::string& title, std::chrono::milliseconds bound) {
    const auto clients = atomOf(connection_, "_NET_CLIENT_LIST");
    const auto name = atomOf(connection_, "_NET_WM_NAME");
    std::optional<std::uint32_t> found;
    eventually(
        [&] {
            for (auto window : windowList(connection_, root_, clients)) {
                const auto shown = textProperty(connection_, window, name);
                if (shown == title || (shown.empty() && textProperty(connection_, window, XCB_ATOM_WM_NAME) == title)) {
                    auto attributes = owned(xcb_get_window_attributes_reply(
                        connection_, xcb_get_window_attributes(connection_, window), nullptr));
                    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                        found = window;
                        return true;
                    }
                }
            }
            return false;
        },
        bound);
    return found;
}

namespace {

// False for a window that no longer exists (a null reply) as well as for one that is unmapped or
// has an unmapped ancestor.
bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto attributes = owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

// The request goes to the root window with the substructure masks so that the window manager
// receives it; xcb_send_event only queues, so the flush is needed before waiting. Success is
// judged by the window leaving the viewable state.
bool PanelDriver::minimise(std::uint32_t window, std::chrono::milliseconds bound) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atomOf(connection_, "WM_CHANGE_STATE");
    event.data.data32[0] = 3;  // IconicState
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    return eventually([&] { return !viewable(connection_, window); }, bound);
}

// Both conditions must hold in the same check; an empty _NET_ACTIVE_WINDOW, as when no window is
// active, keeps the wait going.
bool PanelDriver::waitUntilActive(std::uint32_t window, std::chrono::milliseconds bound) {
    const auto active = atomOf(connection_, "_NET_ACTIVE_WINDOW");
    return eventually(
        [&] {
            const auto list = windowList(connection_, root_, active);
            return viewable(connection_, window) && !list.empty() && list.front() == window;
        },
        bound);
}

// The candidate is the active window; it must be neither None nor `window` itself, and its
// WM_TRANSIENT_FOR, read as a window list, must name `window`. Whether the dialog is mapped is not
// checked.
std::optional<std::uint32_t> PanelDriver::waitForDialogOf(std::uint32_t window, std::chrono::milliseconds bound) {
    const auto active = atomOf(connection_, "_NET_ACTIVE_WINDOW");
    std::optional<std::uint32_t> found;
    eventually(
        [&] {
            const auto list = windowList(connection_, root_, active);
            if (list.empty() || list.front() == XCB_NONE || list.front() == window) return false;
            const auto owner = windowList(connection_, list.front(), XCB_ATOM_WM_TRANSIENT_FOR);
            if (owner.empty() || owner.front() != window) return false;
            found = list.front();
            return true;
        },
        bound);
    return found;
}

// Unlike the other waits, this one is woken by root property changes, selected in the constructor,
// rather than by retries alone. Success needs the window both named active and last in the
// stacking list.
bool PanelDriver::bringToFront(std::uint32_t window, std::chrono::milliseconds bound) {
    const auto active = atomOf(connection_, "_NET_ACTIVE_WINDOW");
    const auto stacking = atomOf(connection_, "_NET_CLIENT_LIST_STACKING");
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = window;
    ask.type = active;
    ask.data.data32[0] = 2;  // from a pager: the user's own choice, which the window manager obeys
    // CurrentTime as the request's timestamp.
    ask.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(connection_);
    // One deadline for the whole loop, so wakes and rereads all share the single bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        // The changes so far are taken before the properties are read, so none slips by.
        while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
        const auto now = windowList(connection_, root_, active);
        const auto order = windowList(connection_, root_, stacking);
        // _NET_CLIENT_LIST_STACKING runs from bottom to top, so its last entry is the topmost
        // client.
        if (!now.empty() && now.front() == window && !order.empty() && order.back() == window) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A broken connection ends the wait at once, since no further event could arrive on it.
        if (left.count() <= 0 || xcb_connection_has_error(connection_)) return false;
        // A change that came in with the replies is queued already; else wait for one.
        if (auto* queued = xcb_poll_for_queued_event(connection_)) {
            std::free(queued);
            continue;
        }
        // Sleeps until the socket is readable or the time left runs out; the next pass then drains
        // events and rereads both properties. An interrupted or failed poll just leads to another
        // pass.
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

std::optional<PanelDriver::Picture> PanelDriver::picture(std::uint32_t window) {
    // Read from the root window, so the picture is what the user sees there, whatever the window
    // itself has or has not drawn yet.
    auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto place = owned(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !place) return std::nullopt;
    // Geometry gives the inside size without the border, and translate_coordinates gives the root
    // position of the inside origin, so the image covers the window's contents only.
    const auto width = geometry->width;
    const auto height = geometry->height;
    // All planes in Z_PIXMAP format, taken from the root window. X answers GetImage on a window
    // with BadMatch when the rectangle is not wholly on screen, so a window partly off the screen
    // gives no picture.
    auto image = owned(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, place->dst_x, place->dst_y, width, height, ~0u),
        nullptr));
    // height is checked for zero before it divides the data length below.
    if (!image || image->depth < 24 || height == 0) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    // Bytes per row, padding included: 320 pixels at 4 bytes with no padding gives 1280. Anything
    // under four bytes a pixel is refused.
    const std::size_t stride = length / height;
    if (stride < static_cast<std::size_t>(width) * 4) return std::nullopt;
    const auto* pixels = xcb_get_image_data(image.get());
    Picture out{width, height, {}};
    out.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Bytes 2, 1, 0 of each 4-byte pixel are taken as red, green and blue and the fourth
            // byte dropped; the output is packed RGB, three bytes a pixel, row after row.
            const auto* bgrx = pixels + y * stride + x * 4;
            out.rgb.insert(out.rgb.end(), {bgrx[2], bgrx[1], bgrx[0]});
        }
    }
    return out;
}

// Root coordinates of the window's inside origin with its inside size; none when either request
// fails, as for a destroyed window.
std::optional<PanelDriver::Box> PanelDriver::placement(std::uint32_t window) {
    auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto place = owned(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !place) return std::nullopt;
    return Box{place->dst_x, place->dst_y, geometry->width, geometry->height};
}

// The root window sits at 0,0, so this is the screen's size; a failed read gives an all-zero Box.
PanelDriver::Box PanelDriver::screen() { return placement(root_).value_or(Box{}); }

// Binary PPM: the P6 header with width, height and a maximum value of 255, then the RGB bytes as
// they are. False when the file cannot be opened or a write fails.
bool PanelDriver::save(const Picture& picture, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    return static_cast<bool>(out);
}

// False when the picture cannot be taken (window gone, off screen, depth under 24) or cannot be
// written.
bool PanelDriver::grab(std::uint32_t window, const std::filesystem::path& file) {
    const auto shown = picture(window);
    return shown && save(*shown, file);
}

std::vector<PanelDriver::Box> PanelDriver::controls(const Picture& picture) {
    // The widget style draws a button's frame as a one-pixel line in one colour: grey, or blue
    // while the button has the keyboard focus. A box is a horizontal run of that colour with a
    // run of the same colour, start and length below it, a button's height apart.
    using Colour = std::array<std::uint8_t, 3>;
    constexpr Colour kFrame{171, 171, 171};
    constexpr Colour kFocusedFrame{38, 112, 158};
    // Runs shorter than 24 pixels are not kept, so a frame narrower than that is not found.
    constexpr int kShortest = 24;
    // Index into the packed RGB rows: x 2, y 1 in a picture 10 wide starts at byte (1 * 10 + 2) *
    // 3 = 36.
    const auto at = [&](int x, int y) {
        const auto* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
        return Colour{p[0], p[1], p[2]};
    };
    struct Run {
        int x, y, length;
        Colour colour;
    };
    std::vector<Run> runs;
    for (int y = 0; y < picture.height; ++y) {
        // Each row splits into maximal runs of one colour; x jumps to the run's end, so each pixel
        // is compared once a row.
        for (int x = 0; x < picture.width;) {
            const auto colour = at(x, y);
            int end = x + 1;
            while (end < picture.width && at(end, y) == colour) ++end;
            if (end - x >= kShortest && (colour == kFrame || colour == kFocusedFrame))
                runs.push_back({x, y, end - x, colour});
            x = end;
        }
    }
    std::vector<Box> boxes;
    std::vector<bool> used(runs.size(), false);
    for (std::size_t top = 0; top < runs.size(); ++top) {
        if (used[top]) continue;
        for (std::size_t bottom = top + 1; bottom < runs.size(); ++bottom) {
            const auto& a = runs[top];
            const auto& b = runs[bottom];
            const int height = b.y - a.y;
            if (used[bottom] || height < 12) continue;
            if (height > 60) break;
            if (a.x == b.x && a.length == b.length && a.colour == b.colour) {
                boxes.push_back({a.x, a.y, a.length, height + 1});
                used[top] = used[bottom] = true;
                break;
            }
        }
    }
    // Boxes whose tops are within 4 pixels count as one row and are ordered by x; otherwise by y.
    // Tops at 100 and 103 are ordered left to right.
    std::sort(boxes.begin(), boxes.end(),
              [](const Box& l, const Box& r) { return std::abs(l.y - r.y) > 4 ? l.y < r.y : l.x < r.x; });
    return boxes;
}

// The centre of the box, in window coordinates, is translated to root coordinates: a box at 10,20
// of 80 by 30 aims at 50,35 in the window. A failed translation drops the click without a word.
// The motion is absolute on the root; press and release of button 1 then happen at the pointer.
void PanelDriver::click(std::uint32_t window, const Box& box) {
    auto place = owned(xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, window, root_, static_cast<std::int16_t>(box.x + box.width / 2),
                                  static_cast<std::int16_t>(box.y + box.height / 2)),
        nullptr));
    if (!place) return;
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, place->dst_x, place->dst_y, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // xcb_test_fake_input only queues; the round trip makes sure the click reached the server
    // before returning.
    sync();
}

std::optional<std::string> PanelDriver::decodeQR(const std::filesystem::path& image) {
    // The path is the test's own, made of mkdtemp's characters, so quoting it is enough.
    const std::string command = std::string(QUILLON_ZBARIMG) + " --raw -q '" + image.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string decoded;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) decoded += buffer;
    // A non-zero status from the shell or zbarimg gives none.
    if (::pclose(pipe) != 0) return std::nullopt;
    // Only the first line is kept: with several codes zbarimg writes one a line.
    if (const auto end = decoded.find('\n'); end != std::string::npos) decoded.resize(end);
    if (decoded.empty()) return std::nullopt;
    return decoded;
}

}  // namespace quillon::systemtest
