// The X11 test client: a small X program that opens titled, coloured windows and changes them
// on request, driven by JSON lines on standard input and answering one JSON line per request
// on standard output. It records the events its windows receive, so tests can check what
// reached them. The protocol is described in X11TestClient.h.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>
#include <nlohmann/json.hpp>

#include "support/x11/X11TestEvents.h"
#include "support/x11/X11TestWindow.h"

using nlohmann::json;
using quillon::testing::describeEvent;
using quillon::testing::eventWindow;
using Window = quillon::testing::X11TestWindow;

namespace {

using Clock = std::chrono::steady_clock;
// Each waitFor gives up after this; the reply then carries settled false instead of an error.
constexpr std::chrono::seconds kSettleBound{5};

// Holds the only X connection, the windows by name and the queue of recorded events. run() serves
// standard input and the connection on one thread, so requests are handled one at a time and
// events are pumped during every wait.
class Client {
public:
    explicit Client(const char* display) {
        // With a null display, xcb_connect uses the DISPLAY environment variable. It returns a
        // connection object even on failure, so the error check is what detects it.
        c_ = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(c_) != 0) throw std::runtime_error("cannot connect to the display");
        // Only the first screen is used; its root window and root visual serve every window.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Client() { xcb_disconnect(c_); }

    int run() {
        std::string line;
        while (true) {
            // At -1, poll blocks until input arrives; each window's untilNextFrame takes the
            // running value and returns the new one, so animating windows can cut the wait short.
            int timeout = -1;
            for (const auto& [name, w] : windows_) timeout = w.untilNextFrame(timeout);
            pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c_), POLLIN, 0}};
            ::poll(fds, 2, timeout);
            // Events are drained and animations advanced on every wake, whether standard input,
            // the X connection or the timeout caused it.
            pump();
            for (auto& [name, w] : windows_) w.animate(c_);
            // POLLHUP counts too, so a closed pipe leads to a read that returns 0 and ends the
            // loop.
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                char chunk[4096];
                const ssize_t n = ::read(0, chunk, sizeof chunk);
                // End of input (the parent closed its pipe) or a read error ends the client with
                // status 0.
                if (n <= 0) return 0;
                // A chunk can hold several requests or only part of one. Complete lines are
                // handled; the rest stays in input_ for the next read. E.g.
                // `{"cmd":"sync"}\n{"cmd":` handles sync and keeps `{"cmd":`.
                input_.append(chunk, static_cast<std::size_t>(n));
                std::size_t newline;
                while ((newline = input_.find('\n')) != std::string::npos) {
                    const std::string request = input_.substr(0, newline);
                    input_.erase(0, newline + 1);
                    // A blank line gets no reply, so the reader's one-reply-per-request count
                    // stays aligned.
                    if (request.empty()) continue;
                    json reply;
                    // Every exception becomes an ok:false reply carrying its message, and the
                    // client keeps running. This includes a parse error and a json type or
                    // out_of_range error from a missing or mistyped field.
                    try {
                        reply = handle(json::parse(request));
                        // "ok" is added here, so handlers never set it themselves.
                        reply["ok"] = true;
                    } catch (const std::exception& e) {
                        reply = json{{"ok", false}, {"error", e.what()}};
                    }
                    // std::endl flushes, so the parent's readLine sees the reply at once even
                    // though standard output is a pipe.
                    std::cout << reply.dump() << std::endl;
                    // quit returns after its reply is written; requests that follow it in the same
                    // chunk are never handled.
                    if (quit_) return 0;
                }
            }
            // Status 2 marks a lost X connection, apart from 0 for end of input and 1 for a
            // startup failure in main.
            if (xcb_connection_has_error(c_) != 0) return 2;
        }
    }

private:
    // --- requests -----------------------------------------------------------------------------

    json handle(const json& request) {
        // at() throws when "cmd" is missing, and the conversion throws when it is not a string.
        const std::string command = request.at("cmd");
        if (command == "open") return open(request);
        if (command == "quit") {
            quit_ = true;
            return json::object();
        }
        if (command == "sync") {
            sync();
            return json::object();
        }
        // This is the same value open() writes to _NET_WM_PID by default.
        if (command == "pid") return json{{"pid", ::getpid()}};
        if (command == "events") {
            // An empty name selects the records of every window.
            const std::string name = request.value("name", "");
            bool settled = true;
            // settled reflects only this wait; the records present are returned either way.
            if (request.contains("until")) settled = waitFor([&] { return arrived(name, request.at("until")); });
            json out = json::array();
            std::vector<json> kept;
            // Matching records move to the reply and leave events_; the rest stay for a later
            // call.
            for (auto& e : events_) {
                if (name.empty() || e["name"] == name) {
                    out.push_back(e);
                } else {
                    kept.push_back(e);
                }
            }
            events_ = std::move(kept);
            return json{{"events", out}, {"settled", settled}};
        }
        if (command == "keymap") return keymap();
        if (command == "pointer") return pointer();
        // Every command below needs an existing window, so an unknown command on an unknown name
        // reports the missing window first.
        Window& w = window(request.at("name"));
        if (command == "title") {
            setTitle(w, request.at("title"));
        } else if (command == "set_property") {
            setProperty(w, request);
        } else if (command == "delete_property") {
            // atom() creates the atom when it is new; deleting a property the window lacks does
            // nothing.
            xcb_delete_property(c_, w.id, atom(request.at("property")));
        } else if (command == "move" || command == "resize") {
            // configure waits on its own, so this path skips the closing sync.
            return configure(w, request, command == "move");
        } else if (command == "minimize") {
            return minimize(w);
        } else if (command == "restore") {
            return restore(w);
        } else if (command == "raise") {
            activate(w);
            // raise settles only when the window is both topmost in the stacking list and the
            // active window.
            return json{{"settled", waitFor([&] { return onTop(w) && isActive(w); })}};
        } else if (command == "wait_active") {
            return json{{"settled", waitFor([&] { return isActive(w); })}};
        } else if (command == "cover") {
            return cover(w, window(request.at("over")));
        } else if (command == "color") {
            // The stored colour is what Expose and resize repaint with. fill below leaves it
            // unchanged, so a later Expose paints the whole window in it again.
            w.colour = colour(request.at("color"));
            w.paint(c_, w.colour);
        } else if (command == "fill") {
            w.fill(c_, colour(request.at("color")), request.at("x"), request.at("y"), request.at("width"),
                   request.at("height"));
        } else if (command == "animate") {
            w.animateFps = request.at("fps");
            w.nextFrame = Clock::now();
        } else if (command == "close") {
            // Settled once the window manager has let go as well: the window left its list and
            // the frame it sat in is gone from the screen.
            const xcb_window_t frame = topLevel(w.id);
            // The entry stays in windows_ after close, with destroyed set by DestroyNotify, so
            // open refuses to reuse the name.
            xcb_destroy_window(c_, w.id);
            xcb_flush(c_);
            return json{{"settled", waitFor([&] {
                             const auto listed = stacking();
                             // For a window with no frame (override-redirect), topLevel returned
                             // w.id itself, which stops being viewable once it is destroyed.
                             return w.destroyed && std::find(listed.begin(), listed.end(), w.id) == listed.end() &&
                                    !viewable(frame);
                         })}};
        } else if (command == "geometry") {
            return geometry(w);
        } else {
            throw std::runtime_error("unknown command " + command);
        }
        // After sync, the server has handled the request and its events are recorded, so the test
        // sees the effect once the reply arrives.
        sync();
        return json::object();
    }

    json open(const json& r) {
        const std::string name = r.at("name");
        // Names are unique for the life of the client, because closed windows stay in the map.
        if (windows_.contains(name)) throw std::runtime_error("a window named " + name + " is open");
        Window w;
        w.id = xcb_generate_id(c_);
        // Without these fields the window is 320x240 and grey.
        w.width = r.value("width", 320);
        w.height = r.value("height", 240);
        w.colour = colour(r.value("color", "#808080"));
        const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                   XCB_EVENT_MASK_FOCUS_CHANGE;
        // X wants the values in the order of their mask bits: BACK_PIXEL, then OVERRIDE_REDIRECT,
        // then EVENT_MASK. The parsed 0xRRGGBB number is used as the background pixel as it is.
        const std::uint32_t values[] = {w.colour, r.value("override_redirect", false) ? 1u : 0u, mask};
        // The casts narrow the coordinates and size to the protocol's 16-bit fields.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w.id, screen_->root, static_cast<std::int16_t>(r.value("x", 0)),
                          static_cast<std::int16_t>(r.value("y", 0)), static_cast<std::uint16_t>(w.width),
                          static_cast<std::uint16_t>(w.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        w.gc = xcb_generate_id(c_);
        // With no values, the GC keeps X's defaults; w.id supplies its screen and depth.
        xcb_create_gc(c_, w.gc, w.id, 0, nullptr);

        // title_hex is applied after title and replaces the same _NET_WM_NAME by default, so the
        // raw bytes win when both are given.
        if (r.contains("title")) setTitle(w, r.at("title"));
        if (r.contains("title_hex")) {
            // Raw title bytes, for names that are not valid UTF-8.
            const auto bytes = fromHex(r.at("title_hex"));
            const std::string type = r.value("title_type", "UTF8_STRING");
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, atom(r.value("title_property", "_NET_WM_NAME")),
                                atom(type), 8, static_cast<std::uint32_t>(bytes.size()), bytes.data());
        }
        // value() returns the default only when the key is absent. An explicit null stays null and
        // leaves _NET_WM_PID unset.
        const json pid = r.value("pid", json(::getpid()));
        if (!pid.is_null()) {
            const std::uint32_t value = pid.get<std::uint32_t>();
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
        }
        const json wmClass = r.value("class", json::array({"quillon-test", "QuillonTest"}));
        if (!wmClass.is_null()) {
            // WM_CLASS is two NUL-terminated strings, instance first. The default is 12+1 bytes
            // plus 11+1 bytes, 25 in all.
            std::string text = wmClass.at(0).get<std::string>() + '\0' + wmClass.at(1).get<std::string>() + '\0';
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(text.size()), text.data());
        }
        if (r.contains("type")) {
            // E.g. "DIALOG" becomes _NET_WM_WINDOW_TYPE_DIALOG; atom() interns any name given.
            const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_" + r.at("type").get<std::string>());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                                &type);
        }
        // The requested position and size are the user's, so the window manager keeps them.
        std::uint32_t hints[18] = {};
        // WM_SIZE_HINTS is 18 32-bit words: flags, then x, y, width and height. The other 13 stay
        // zero, with no flag claiming them.
        hints[0] = 1 | 2;  // USPosition | USSize
        hints[1] = static_cast<std::uint32_t>(r.value("x", 0));
        hints[2] = static_cast<std::uint32_t>(r.value("y", 0));
        hints[3] = static_cast<std::uint32_t>(w.width);
        hints[4] = static_cast<std::uint32_t>(w.height);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);

        // stored refers to the map's entry, which record() updates. std::map references stay valid
        // across later inserts, so the waits below must read stored, not the local w.
        auto& stored = windows_[name] = w;
        // An unmapped window has nothing to wait for, so its reply has no settled.
        if (!r.value("map", true)) {
            sync();
            return json{{"window", w.id}};
        }
        xcb_map_window(c_, w.id);
        xcb_flush(c_);
        // A reparenting window manager maps the window only after handling the map request, so
        // MapNotify shows it is managed. The window stays open even when this times out.
        const bool mapped = waitFor([&] { return stored.mapped; });
        // Painted after mapping, since an unmapped window's contents are not kept.
        stored.paint(c_, stored.colour);
        sync();
        return json{{"window", w.id}, {"settled", mapped}};
    }

    void setTitle(Window& w, const std::string& title) {
        // Both _NET_WM_NAME and WM_NAME carry the same UTF8_STRING bytes, so either property a
        // reader consults gives the title.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, XCB_ATOM_WM_NAME, atom("UTF8_STRING"), 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
    }

    // {"property", "type", "format" (8, 16, 32), "values" (numbers) or "hex" (bytes)}
    void setProperty(Window& w, const json& r) {
        // format is in bits, so each item takes format/8 bytes.
        const int format = r.value("format", 8);
        const xcb_atom_t type = atom(r.at("type"));
        std::vector<std::uint8_t> bytes;
        std::uint32_t count = 0;
        if (r.contains("hex")) {
            bytes = fromHex(r.at("hex"));
            // E.g. 8 bytes at format 32 make 2 items; a trailing partial item is not counted.
            count = static_cast<std::uint32_t>(bytes.size() / static_cast<std::size_t>(format / 8));
        } else {
            for (const auto& v : r.at("values")) {
                const std::uint32_t value = v.get<std::uint32_t>();
                // Low byte first. E.g. values [1, 258] at format 16 give bytes 01 00 02 01 and
                // count 2.
                for (int i = 0; i < format / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
                ++count;
            }
        }
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w.id, atom(r.at("property")), type,
                            static_cast<std::uint8_t>(format), count, bytes.data());
    }

    json configure(Window& w, const json& r, bool move) {
        std::uint16_t mask = 0;
        std::vector<std::uint32_t> values;
        if (move) {
            mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
            // Negative positions pass through the cast to the 32-bit value slot as their
            // two's-complement bits.
            values = {static_cast<std::uint32_t>(r.at("x").get<int>()),
                      static_cast<std::uint32_t>(r.at("y").get<int>())};
        } else {
            mask = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
            values = {r.at("width").get<std::uint32_t>(), r.at("height").get<std::uint32_t>()};
        }
        // configures counts ConfigureNotify events; the snapshot lets the wait see any that arrive
        // after this request.
        const std::uint64_t before = w.configures;
        xcb_configure_window(c_, w.id, mask, values.data());
        xcb_flush(c_);
        // A window manager places the frame, not the window, at the requested point, so a move
        // has settled when the window heard of its new place; a resize when it has the size.
        const bool settled = waitFor([&] {
            // Any ConfigureNotify after the request settles a move, wherever it put the window.
            if (move) return w.configures != before;
            // If the window disappears, geometry throws here, and the request is answered with ok
            // false.
            const json g = geometry(w);
            return g["width"] == r.at("width") && g["height"] == r.at("height");
        });
        // The stored size follows the request even when it did not settle, and the window is
        // repainted at that size.
        if (!move) {
            w.width = r.at("width");
            w.height = r.at("height");
            w.paint(c_, w.colour);
        }
        return json{{"settled", settled}};
    }

    json minimize(Window& w) {
        // ICCCM: ask the window manager to iconify with WM_CHANGE_STATE (IconicState = 3).
        clientMessage(w, atom("WM_CHANGE_STATE"), {3, 0, 0, 0, 0});
        // Settles on UnmapNotify, which iconifying causes.
        return json{{"settled", waitFor([&] { return !w.mapped; })}};
    }

    json restore(Window& w) {
        // A map request on an iconified managed window goes to the window manager, which
        // deiconifies it; activate then asks to raise and focus it.
        xcb_map_window(c_, w.id);
        activate(w);
        return json{{"settled", waitFor([&] { return w.mapped; })}};
    }

    void activate(Window& w) {
        // Source 2: a pager, which window managers obey without focus-stealing checks.
        clientMessage(w, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        // A managed window's stacking request goes to the window manager; the server applies it
        // directly for an override-redirect window.
        xcb_configure_window(c_, w.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c_);
    }

    // Places `w` over `covered` with a margin wider than any window decoration, and raises it.
    json cover(Window& w, Window& covered) {
        constexpr int kMargin = 60;
        const json g = geometry(covered);
        // E.g. covered at (100,100) and 400x300 puts w at (40,40) and 520x420; it is moved first,
        // then sized.
        json moved = configure(w, json{{"x", g["x"].get<int>() - kMargin}, {"y", g["y"].get<int>() - kMargin}}, true);
        json sized = configure(
            w, json{{"width", g["width"].get<int>() + 2 * kMargin}, {"height", g["height"].get<int>() + 2 * kMargin}},
            false);
        activate(w);
        const bool raised = waitFor([&] { return onTop(w); });
        // All three must hold: moved, sized and topmost.
        return json{{"settled", moved["settled"].get<bool>() && sized["settled"].get<bool>() && raised}};
    }

    // The window manager lists the window topmost (_NET_CLIENT_LIST_STACKING runs bottom to top).
    // The window manager's managed windows, bottom to top.
    std::vector<xcb_window_t> stacking() {
        // The length is in 32-bit units, so up to 65536 windows are read.
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1 << 16),
            nullptr);
        std::vector<xcb_window_t> windows;
        if (reply != nullptr && reply->format == 32) {
            const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            // The value length is in bytes, so 4 bytes make one window id.
            windows.assign(first, first + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return windows;
    }

    bool onTop(const Window& w) {
        const auto windows = stacking();
        // An empty list, with no window manager or nothing managed, means not on top.
        return !windows.empty() && windows.back() == w.id;
    }

    // The child of the root that holds the window: the window manager's frame, or the window.
    xcb_window_t topLevel(xcb_window_t window) {
        while (true) {
            // Walks parents until one is the root. A window that no longer exists gives
            // XCB_WINDOW_NONE.
            auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
            if (tree == nullptr) return XCB_WINDOW_NONE;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == screen_->root || parent == XCB_WINDOW_NONE) return window;
            window = parent;
        }
    }

    // The window exists and is mapped.
    bool viewable(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE) return false;
        auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        // VIEWABLE needs the window and all its ancestors mapped; a null reply means the window is
        // gone.
        const bool shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return shown;
    }

    // The window manager names the window as the active one (_NET_ACTIVE_WINDOW).
    bool isActive(const Window& w) {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
        // Exactly 4 bytes means the property holds one window id.
        const bool active = reply != nullptr && xcb_get_property_value_length(reply) == 4 &&
                            *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) == w.id;
        std::free(reply);
        return active;
    }

    json geometry(Window& w) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w.id), nullptr);
        // Translating (0,0) gives the window's origin on the root. GetGeometry's x and y are
        // relative to the parent (the frame when reparented), so only its size is used.
        auto* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w.id, screen_->root, 0, 0), nullptr);
        json out = json::object();
        if (g != nullptr && t != nullptr) {
            out = json{{"window", w.id}, {"x", t->dst_x}, {"y", t->dst_y}, {"width", g->width}, {"height", g->height}};
        }
        std::free(g);
        std::free(t);
        // Either reply failing is taken to mean the window is gone.
        if (out.empty()) throw std::runtime_error("the window is gone");
        return out;
    }

    // {"type": t, "count": n}: n records of that type; {"text": s}: the key presses typed at
    // least as many bytes as s has.
    bool arrived(const std::string& name, const json& until) {
        std::size_t count = 0;
        std::string typed;
        for (const auto& e : events_) {
            if (!name.empty() && e["name"] != name) continue;
            // E.g. {"type": "map", "count": 1} holds after one map record.
            if (until.contains("type") && e["type"] == until.at("type")) ++count;
            if (e["type"] == "key_press") typed += e.value("text", "");
        }
        // Only byte counts are compared, not content, and text takes precedence over count. With
        // neither key, at("count") throws, and the request is answered with ok false.
        if (until.contains("text")) return typed.size() >= until.at("text").get<std::string>().size();
        return count >= until.at("count").get<std::size_t>();
    }

    // The keycodes the server holds down (QueryKeymap).
    json keymap() {
        auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
        if (reply == nullptr) throw std::runtime_error("QueryKeymap failed");
        json pressed = json::array();
        // The 32 bytes hold 256 bits, with bit b of byte n standing for keycode 8n+b; e.g. byte 4,
        // bit 2 is keycode 34.
        for (int byte = 0; byte < 32; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                if ((reply->keys[byte] >> bit) & 1) pressed.push_back(byte * 8 + bit);
            }
        }
        std::free(reply);
        return json{{"pressed", pressed}};
    }

    // Where the pointer is and which buttons and modifiers are down (QueryPointer).
    json pointer() {
        auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr);
        if (reply == nullptr) throw std::runtime_error("QueryPointer failed");
        // mask holds the button and modifier bits of the core protocol state.
        json out{{"x", reply->root_x}, {"y", reply->root_y}, {"mask", reply->mask}};
        std::free(reply);
        return out;
    }

    // --- the keyboard mapping, kept as a core-protocol client (Xlib) keeps it: dropped on
    // MappingNotify and read again when the next key event is translated, so a key event
    // is read with the mapping of the moment it is handled ---------------------------------

    xcb_keysym_t keysymOf(xcb_keycode_t keycode, std::uint16_t state) {
        // The table loads lazily; MappingNotify empties it.
        if (keysyms_.empty()) {
            const xcb_setup_t* setup = xcb_get_setup(c_);
            minKeycode_ = setup->min_keycode;
            // max_keycode is at most 255, so the count fits; e.g. 8..255 gives 248.
            const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
            auto* reply =
                xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, minKeycode_, count), nullptr);
            // Failing leaves the table empty, so the next key event tries again.
            if (reply == nullptr) return XCB_NO_SYMBOL;
            perKeycode_ = reply->keysyms_per_keycode;
            const auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
            keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
        // Each keycode has perKeycode_ columns, and only the first two are used. E.g. keycode 38
        // with minimum 8 and 7 per keycode starts at index 210.
        const std::size_t row = static_cast<std::size_t>(keycode - minKeycode_) * perKeycode_;
        if (keycode < minKeycode_ || row + 1 >= keysyms_.size()) return XCB_NO_SYMBOL;
        const xcb_keysym_t shifted = keysyms_[row + 1];
        // Only Shift selects column 1, and only when that column has a keysym; other modifiers and
        // groups are not considered.
        if ((state & XCB_MOD_MASK_SHIFT) != 0 && shifted != XCB_NO_SYMBOL) return shifted;
        return keysyms_[row];
    }

    // --- events -----------------------------------------------------------------------------------

    void pump() {
        // xcb_poll_for_event never blocks and returns null once the queue is empty; each event is
        // freed after it is recorded.
        while (auto* event = xcb_poll_for_event(c_)) {
            record(*event);
            std::free(event);
        }
    }

    // Waits, handling events, until `done` holds or the bound passes. A window manager that
    // reads the X connection through Xlib inside a glib loop (openbox) can leave a request in
    // Xlib's queue until its socket has something new; a property change on the root window,
    // which it listens to, gives it that.
    bool waitFor(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + kSettleBound;
        // The first nudge comes 100 ms into the wait and repeats every 100 ms after that.
        auto nudge = Clock::now() + std::chrono::milliseconds(100);
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            if (Clock::now() >= nudge) {
                nudgeWindowManager();
                nudge = Clock::now() + std::chrono::milliseconds(100);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 50)));
            pump();
            // Animations keep running while a request waits.
            for (auto& [name, w] : windows_) w.animate(c_);
        }
        return true;
    }

    void nudgeWindowManager() {
        // The value changes on every nudge; each ChangeProperty on the root produces a
        // PropertyNotify.
        const std::uint32_t value = ++nudges_;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_QUILLON_TEST_NUDGE"), XCB_ATOM_CARDINAL,
                            32, 1, &value);
        xcb_flush(c_);
    }

    // Linear search over the windows; name is filled in only when a window matches.
    Window* byID(xcb_window_t id, std::string& name) {
        for (auto& [n, w] : windows_) {
            if (w.id == id) {
                name = n;
                return &w;
            }
        }
        return nullptr;
    }

    // Events that change a window's state update it; every event of our windows becomes a
    // record that tests read and clear with "events" (see X11TestEvents).
    void record(const xcb_generic_event_t& event) {
        // Clearing the top bit, which X sets on events sent with SendEvent, classifies those by
        // type as well.
        const auto type = event.response_type & 0x7F;
        if (type == XCB_MAPPING_NOTIFY) {
            const auto& m = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            // Only keyboard mapping changes drop the keysym table; modifier and pointer mapping
            // changes keep it.
            if (m.request == XCB_MAPPING_KEYBOARD) keysyms_.clear();
            return;
        }
        if (type == XCB_EXPOSE) {
            const auto& x = reinterpret_cast<const xcb_expose_event_t&>(event);
            std::string name;
            // count 0 marks the last Expose of a series, so the window is repainted once per
            // series; Expose itself is never recorded.
            if (Window* w = byID(x.window, name); w != nullptr && x.count == 0) w->paint(c_, w->colour);
            return;
        }
        const auto target = eventWindow(event);
        if (!target) return;
        std::string name;
        Window* w = byID(*target, name);
        if (w == nullptr) return;
        // State is updated even when describeEvent below records nothing for the type.
        if (type == XCB_MAP_NOTIFY) w->mapped = true;
        if (type == XCB_UNMAP_NOTIFY) w->mapped = false;
        if (type == XCB_DESTROY_NOTIFY) w->destroyed = true;
        if (type == XCB_CONFIGURE_NOTIFY) ++w->configures;
        if (auto e = describeEvent(event)) {
            (*e)["name"] = name;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto& k = reinterpret_cast<const xcb_key_press_event_t&>(event);
                // The keysym comes from the mapping as of now, which is reloaded when a
                // MappingNotify cleared it, not as of when the key was pressed.
                const xcb_keysym_t keysym = keysymOf(k.detail, k.state);
                (*e)["keysym"] = keysym;
                char utf8[8] = {};
                // xkb_keysym_to_utf8 returns the bytes written including the terminating NUL, or 0
                // when the keysym has no character. Only presses get text, and NoSymbol gets none.
                if (type == XCB_KEY_PRESS && xkb_keysym_to_utf8(keysym, utf8, sizeof utf8) > 0) (*e)["text"] = utf8;
            }
            events_.push_back(std::move(*e));
        }
    }

    // --- helpers ------------------------------------------------------------------------------------

    Window& window(const std::string& name) {
        const auto found = windows_.find(name);
        // The error names the missing window so the reply explains the refusal.
        if (found == windows_.end()) throw std::runtime_error("no window named " + name);
        return found->second;
    }

    xcb_atom_t atom(const std::string& name) {
        // only_if_exists is 0, so a new name creates an atom; there is no cache, so every call is
        // a round trip.
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    void clientMessage(Window& w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w.id;
        m.type = type;
        for (std::size_t i = 0; i < 5; ++i) m.data.data32[i] = data[i];
        // Sent to the root with SubstructureRedirect and SubstructureNotify, as EWMH and ICCCM
        // direct requests to the window manager; propagate is 0.
        xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

    void sync() {
        // GetInputFocus is a round trip: when its reply arrives, the server has handled every
        // earlier request and sent their events, which pump then records.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        pump();
    }

    static std::uint32_t colour(const std::string& text) {
        // E.g. "#ff8000" gives 0xFF8000; a first digit that is not hex makes stoul throw.
        if (text.size() != 7 || text[0] != '#') throw std::runtime_error("colours are #rrggbb");
        return static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    }

    static std::vector<std::uint8_t> fromHex(const std::string& hex) {
        std::vector<std::uint8_t> bytes;
        // Only whole pairs are read; an odd trailing digit is ignored, so five digits give two
        // bytes.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    // Entries are never removed, closed windows included.
    std::map<std::string, Window> windows_;
    // Records wait here until an "events" request takes them.
    std::vector<json> events_;
    std::string input_;
    bool quit_ = false;
    std::uint32_t nudges_ = 0;
    std::vector<xcb_keysym_t> keysyms_;  // empty: to be read again
    xcb_keycode_t minKeycode_ = 0;
    std::uint8_t perKeycode_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const char* display = nullptr;
    // The loop stops before the last argument, so a trailing --display without a value is skipped;
    // when it appears more than once, the last one wins. Without it, display stays null and
    // xcb_connect falls back to DISPLAY.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0) display = argv[i + 1];
    }
    try {
        Client client(display);
        // run's result becomes the exit status: 0 on end of input or quit, 2 on a lost X
        // connection.
        return client.run();
    } catch (const std::exception& e) {
        std::cerr << "x11 test client: " << e.what() << std::endl;
        // Status 1 covers a failed connection and any exception that escapes run.
        return 1;
    }
}
