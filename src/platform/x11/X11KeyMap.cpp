/*
 * Maps Linux input codes to this X server's keycodes through xkbcommon. It matches each key's
 * position name between a reference evdev/pc105/us keymap and the server's own keymap, and falls
 * back to code + 8 when either keymap cannot be built or read. The context and both keymaps sit in
 * unique_ptrs whose deleters unref them, so they are released when the constructor returns.
 * Lookups afterwards only read the finished map.
 */
#include "platform/x11/X11KeyMap.h"

#include <memory>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "host/input/KeyTable.h"
#include "runtime/Log.h"

namespace quillon::platform {

namespace {

struct ContextFree {
    void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
using Context = std::unique_ptr<xkb_context, ContextFree>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

constexpr std::uint32_t kEvdevOffset = 8;

// A keyboard whose keycodes are the evdev codes plus 8, from the system's XKB data.
Keymap evdevKeymap(xkb_context* context) {
    // Only the position names that the evdev rules give each keycode are read from this keymap;
    // its symbols are never used.
    const xkb_rule_names names{"evdev", "pc105", "us", nullptr, nullptr};
    return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

Keymap serverKeymap(xkb_context* context, xcb_connection_t* connection) {
    // Without the XKB extension on the server no keymap can be fetched, so null selects the evdev
    // fallback.
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                    nullptr) == 0) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return nullptr;
    return Keymap(xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

}  // namespace

std::optional<X11KeyMap::Keycode> X11KeyMap::evdevKeycode(std::uint16_t linuxCode) {
    const std::uint32_t keycode = linuxCode + kEvdevOffset;
    // X keycodes are 8-bit: code 30 gives 38, while any code above 247 has no keycode.
    if (keycode > 255) return std::nullopt;
    return static_cast<Keycode>(keycode);
}

X11KeyMap::X11KeyMap(XcbConnection& connection) {
    const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const Keymap reference = context ? evdevKeymap(context.get()) : nullptr;
    const Keymap server = context ? serverKeymap(context.get(), connection.get()) : nullptr;
    if (!reference || !server) {
        runtime::log::get("Input")->warn("keyboard positions by the evdev convention: the {} keymap cannot be read",
                                         reference ? "server's" : "reference");
    }
    for (const auto& [name, code] : KeyTable::keyCodes()) {
        std::optional<Keycode> found;
        if (reference && server) {
            // The name the reference gives code + 8 is looked up in the server's keymap. When that
            // name is missing from the server's keymap, or maps to a keycode above 255, the key
            // stays out of the map, and keycode() returns none for it.
            const char* position = xkb_keymap_key_get_name(reference.get(), code + kEvdevOffset);
            const xkb_keycode_t keycode =
                position != nullptr ? xkb_keymap_key_by_name(server.get(), position) : XKB_KEYCODE_INVALID;
            if (keycode != XKB_KEYCODE_INVALID && keycode <= 255) found = static_cast<Keycode>(keycode);
        } else {
            found = evdevKeycode(code);
        }
        if (found) keycodes_.emplace(code, *found);
    }
}

std::optional<X11KeyMap::Keycode> X11KeyMap::keycode(std::uint16_t linuxCode) const {
    const auto found = keycodes_.find(linuxCode);
    if (found == keycodes_.end()) return std::nullopt;
    return found->second;
}

std::set<X11KeyMap::Keycode> X11KeyMap::tableKeycodes() const {
    std::set<Keycode> all;
    // A keycode reached from more than one code appears once in the set.
    for (const auto& [code, keycode] : keycodes_) all.insert(keycode);
    return all;
}

}  // namespace quillon::platform
