#include "platform/x11/XTestDevice.h"

#include <algorithm>
#include <utility>

#include <xcb/xtest.h>

#include "platform/x11/XcbReply.h"

namespace quillon::platform {

XTestDevice::XTestDevice(std::shared_ptr<XcbConnection> connection) : connection_(std::move(connection)) {}

bool XTestDevice::available() { return connection_->isHealthy() && connection_->extension(xcb_test_id) != nullptr; }

void XTestDevice::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, connection_->root(), x, y, 0);
}

void XTestDevice::motion(std::int16_t x, std::int16_t y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }

void XTestDevice::button(std::uint8_t number, bool down) {
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number);
}

void XTestDevice::press(Keycode keycode, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode); }

void XTestDevice::flush() { connection_->flush(); }

std::vector<X11Keyboard::Keycode> XTestDevice::spareKeycodes() {
    xcb_connection_t* c = connection_->get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto mapping =
        waitReply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, first, count));
    if (!mapping || mapping->keysyms_per_keycode == 0) return {};
    keysymsPerKeycode_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    std::vector<Keycode> spare;
    for (int i = 0; i < count; ++i) {
        const int begin = i * keysymsPerKeycode_;
        if (begin + keysymsPerKeycode_ > total) break;
        if (std::all_of(keysyms + begin, keysyms + begin + keysymsPerKeycode_,
                        [](xcb_keysym_t k) { return k == XCB_NO_SYMBOL; })) {
            spare.push_back(static_cast<Keycode>(first + i));
        }
    }
    return spare;
}

void XTestDevice::bind(Keycode keycode, Keysym keysym) {
    if (keysymsPerKeycode_ == 0) return;
    // The symbol stands in both groups at both levels, so neither Shift nor another layout
    // group that the user has switched to changes the character.
    std::vector<xcb_keysym_t> row(keysymsPerKeycode_, XCB_NO_SYMBOL);
    std::fill_n(row.begin(), std::min<std::size_t>(row.size(), 4), keysym);
    xcb_change_keyboard_mapping(connection_->get(), 1, keycode, keysymsPerKeycode_, row.data());
}

std::optional<DisplayPoint> XTestDevice::pointer() {
    xcb_connection_t* c = connection_->get();
    const auto reply = waitReply(c, xcb_query_pointer_reply, xcb_query_pointer(c, connection_->root()));
    if (!reply) return std::nullopt;
    return DisplayPoint{double(reply->root_x), double(reply->root_y)};
}

void XTestDevice::roundTrip() {
    xcb_connection_t* c = connection_->get();
    waitReply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
}

}  // namespace quillon::platform
