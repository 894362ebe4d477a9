#include "platform/x11/X11ClientWindows.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11WindowLayer.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {

namespace {

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Pending requests of one window's facts.
struct Requests {
    xcb_get_property_cookie_t netName, name, pid, wmClass, types, states;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
};

class Reader {
public:
    explicit Reader(XcbConnection& connection) : x_(connection), c_(connection.get()) {}

    std::optional<std::string> title(xcb_get_property_cookie_t netName, xcb_get_property_cookie_t name) {
        // _NET_WM_NAME is UTF-8 by definition; one that is not is ignored in favour of WM_NAME.
        const WindowProperty<char> utf8(c_, netName);
        std::optional<std::string> title;
        if (utf8.hasType(x_.atom("UTF8_STRING")) && isValidUtf8(utf8.bytes())) title = std::string(utf8.bytes());
        const WindowProperty<char> legacy(c_, name);
        if (title || !legacy.isValid()) return title;
        const auto bytes = legacy.bytes();
        if (legacy.type() == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
        if (legacy.type() == x_.atom("UTF8_STRING") && isValidUtf8(bytes)) return std::string(bytes);
        // Compound text without escape sequences stays in its initial ISO 8859-1 state.
        if (legacy.type() == x_.atom("COMPOUND_TEXT") && bytes.find('\x1B') == std::string_view::npos) {
            return latin1ToUtf8(bytes);
        }
        return std::nullopt;
    }

    std::optional<std::int32_t> pid(xcb_get_property_cookie_t cookie) {
        const WindowProperty<std::uint32_t> property(c_, cookie);
        const auto values = property.values();
        if (!property.hasType(XCB_ATOM_CARDINAL) || values.size() != 1) return std::nullopt;
        if (values[0] == 0 || values[0] > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
        return static_cast<std::int32_t>(values[0]);
    }

    std::optional<quillon::DisplayRect> frame(xcb_get_geometry_cookie_t geometryCookie,
                                              xcb_translate_coordinates_cookie_t originCookie) {
        const auto geometry = waitReply(c_, xcb_get_geometry_reply, geometryCookie);
        const auto origin = waitReply(c_, xcb_translate_coordinates_reply, originCookie);
        if (!geometry || !origin) return std::nullopt;
        return quillon::DisplayRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                                    double(geometry->height)};
    }

    Requests send(xcb_window_t w) {
        const auto property = [&](const char* name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
            return WindowProperty<std::uint8_t>::request(c_, w, x_.atom(name), type);
        };
        return Requests{
            property("_NET_WM_NAME"),
            WindowProperty<std::uint8_t>::request(c_, w, XCB_ATOM_WM_NAME),
            property("_NET_WM_PID"),
            WindowProperty<std::uint8_t>::request(c_, w, XCB_ATOM_WM_CLASS),
            property("_NET_WM_WINDOW_TYPE"),
            property("_NET_WM_STATE"),
            xcb_get_window_attributes(c_, w),
            xcb_get_geometry(c_, w),
            xcb_translate_coordinates(c_, w, x_.root(), 0, 0),
        };
    }

    std::optional<X11ClientWindow> receive(xcb_window_t w, const Requests& r) {
        X11ClientWindow window;
        window.window = w;
        window.title = title(r.netName, r.name);
        window.pid = pid(r.pid);

        const WindowProperty<char> wmClass(c_, r.wmClass);
        if (wmClass.hasType(XCB_ATOM_STRING)) {
            // "instance\0class\0"; a missing terminator or part leaves that part empty.
            const auto bytes = wmClass.bytes();
            const auto split = bytes.find('\0');
            window.instanceName = std::string(bytes.substr(0, split));
            if (split != std::string_view::npos) {
                const auto rest = bytes.substr(split + 1);
                window.className = std::string(rest.substr(0, rest.find('\0')));
            }
        }

        const WindowProperty<std::uint32_t> types(c_, r.types);
        const WindowProperty<std::uint32_t> states(c_, r.states);
        const auto typeAtoms = types.hasType(XCB_ATOM_ATOM) ? types.values() : std::span<const std::uint32_t>{};
        const auto stateAtoms = states.hasType(XCB_ATOM_ATOM) ? states.values() : std::span<const std::uint32_t>{};
        window.layer = X11WindowLayer::of(x_, typeAtoms, stateAtoms);
        const xcb_atom_t hidden = x_.atom("_NET_WM_STATE_HIDDEN");
        window.hidden = std::find(stateAtoms.begin(), stateAtoms.end(), hidden) != stateAtoms.end();

        const auto attributes = waitReply(c_, xcb_get_window_attributes_reply, r.attributes);
        const auto frame = this->frame(r.geometry, r.origin);
        if (!attributes || !frame) return std::nullopt;  // the window vanished meanwhile
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.frame = *frame;
        return window;
    }

private:
    XcbConnection& x_;
    xcb_connection_t* c_;
};

}  // namespace

X11ClientWindows::X11ClientWindows(std::shared_ptr<XcbConnection> connection) : connection_(std::move(connection)) {}

std::optional<std::vector<xcb_window_t>> X11ClientWindows::clientList() {
    xcb_connection_t* c = connection_->get();
    for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        const WindowProperty<std::uint32_t> list(c, connection_->root(), connection_->atom(name), XCB_ATOM_WINDOW);
        if (!list.hasType(XCB_ATOM_WINDOW)) continue;
        std::vector<xcb_window_t> windows(list.values().begin(), list.values().end());
        std::reverse(windows.begin(), windows.end());  // the lists run bottom to top
        return windows;
    }
    return std::nullopt;
}

std::vector<X11ClientWindow> X11ClientWindows::read(std::span<const xcb_window_t> windows) {
    Reader reader(*connection_);
    std::vector<Requests> pending;
    pending.reserve(windows.size());
    for (const auto w : windows) pending.push_back(reader.send(w));
    std::vector<X11ClientWindow> facts;
    facts.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (auto window = reader.receive(windows[i], pending[i])) facts.push_back(std::move(*window));
    }
    return facts;
}

std::vector<std::optional<std::int32_t>> X11ClientWindows::pids(std::span<const xcb_window_t> windows) {
    Reader reader(*connection_);
    const xcb_atom_t pidAtom = connection_->atom("_NET_WM_PID");
    std::vector<xcb_get_property_cookie_t> pending;
    pending.reserve(windows.size());
    for (const auto w : windows) {
        pending.push_back(WindowProperty<std::uint32_t>::request(connection_->get(), w, pidAtom));
    }
    std::vector<std::optional<std::int32_t>> found;
    found.reserve(windows.size());
    for (const auto& cookie : pending) found.push_back(reader.pid(cookie));
    return found;
}

std::optional<std::string> X11ClientWindows::title(xcb_window_t window) {
    Reader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    const auto netName = WindowProperty<char>::request(c, window, connection_->atom("_NET_WM_NAME"));
    const auto name = WindowProperty<char>::request(c, window, XCB_ATOM_WM_NAME);
    return reader.title(netName, name);
}

std::optional<quillon::DisplayRect> X11ClientWindows::frame(xcb_window_t window) {
    Reader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    const auto geometry = xcb_get_geometry(c, window);
    const auto origin = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
    return reader.frame(geometry, origin);
}

}  // namespace quillon::platform
