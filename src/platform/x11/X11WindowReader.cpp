#include "platform/x11/X11WindowReader.h"

#include <algorithm>
#include <span>

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11WindowLayer.h"
#include "platform/x11/XcbReply.h"
#include "runtime/Text.h"

namespace quillon::platform {

namespace {

constexpr std::uint32_t kIconicState = 3;
// Bound of the climb from a client window to the window manager's frame around it.
constexpr int kMaxDepth = 64;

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

// The extent of a window in its parent's coordinates, border included.
quillon::DisplayRect outerExtent(const xcb_get_geometry_reply_t& g) {
    const double border = 2.0 * g.border_width;
    return quillon::DisplayRect{double(g.x), double(g.y), g.width + border, g.height + border};
}

}  // namespace

std::optional<std::string> X11WindowReader::title(xcb_get_property_cookie_t netName, xcb_get_property_cookie_t name) {
    // _NET_WM_NAME is UTF-8 by definition; one that is not is ignored in favour of WM_NAME.
    const WindowProperty<char> utf8(c_, netName);
    std::optional<std::string> title;
    if (utf8.hasType(x_.atom("UTF8_STRING")) && runtime::text::isValidUtf8(utf8.bytes())) title = std::string(utf8.bytes());
    const WindowProperty<char> legacy(c_, name);
    if (title || !legacy.isValid()) return title;
    const auto bytes = legacy.bytes();
    if (legacy.type() == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
    if (legacy.type() == x_.atom("UTF8_STRING") && runtime::text::isValidUtf8(bytes)) return std::string(bytes);
    // Compound text without escape sequences stays in its initial ISO 8859-1 state.
    if (legacy.type() == x_.atom("COMPOUND_TEXT") && bytes.find('\x1B') == std::string_view::npos) {
        return latin1ToUtf8(bytes);
    }
    return std::nullopt;
}

std::optional<std::int32_t> X11WindowReader::pid(xcb_get_property_cookie_t cookie) {
    const WindowProperty<std::uint32_t> property(c_, cookie);
    const auto values = property.values();
    if (!property.hasType(XCB_ATOM_CARDINAL) || values.size() != 1) return std::nullopt;
    if (values[0] == 0 || values[0] > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
    return static_cast<std::int32_t>(values[0]);
}

std::optional<quillon::DisplayRect> X11WindowReader::frame(xcb_get_geometry_cookie_t geometryCookie,
                                                           xcb_translate_coordinates_cookie_t originCookie) {
    const auto geometry = waitReply(c_, xcb_get_geometry_reply, geometryCookie);
    const auto origin = waitReply(c_, xcb_translate_coordinates_reply, originCookie);
    if (!geometry || !origin) return std::nullopt;
    return quillon::DisplayRect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                                double(geometry->height)};
}

bool X11WindowReader::iconic(xcb_get_property_cookie_t cookie) {
    // ICCCM 4.1.3.1: WM_STATE holds the state, then the icon window; IconicState is 3.
    const WindowProperty<std::uint32_t> state(c_, cookie);
    return state.hasType(x_.atom("WM_STATE")) && !state.values().empty() && state.values()[0] == kIconicState;
}

X11WindowReader::Requests X11WindowReader::send(xcb_window_t w, xcb_window_t guessedFrame) {
    const auto property = [&](const char* name) { return WindowProperty<std::uint8_t>::request(c_, w, x_.atom(name)); };
    Requests r;
    r.window = w;
    r.netName = property("_NET_WM_NAME");
    r.name = WindowProperty<std::uint8_t>::request(c_, w, XCB_ATOM_WM_NAME);
    r.pid = property("_NET_WM_PID");
    r.wmClass = WindowProperty<std::uint8_t>::request(c_, w, XCB_ATOM_WM_CLASS);
    r.types = property("_NET_WM_WINDOW_TYPE");
    r.states = property("_NET_WM_STATE");
    r.wmState = property("WM_STATE");
    r.opacity = property("_NET_WM_WINDOW_OPACITY");
    r.attributes = xcb_get_window_attributes(c_, w);
    r.geometry = xcb_get_geometry(c_, w);
    r.origin = xcb_translate_coordinates(c_, w, x_.root(), 0, 0);
    r.tree = xcb_query_tree(c_, w);
    if (guessedFrame != XCB_WINDOW_NONE) {
        r.guessedFrame = guessedFrame;
        r.frameGeometry = xcb_get_geometry(c_, guessedFrame);
        r.frameTree = xcb_query_tree(c_, guessedFrame);
    }
    return r;
}

void X11WindowReader::discard(const std::vector<Requests>& batch) {
    for (const auto& r : batch) {
        for (const auto cookie : {r.netName, r.name, r.pid, r.wmClass, r.types, r.states, r.wmState, r.opacity}) {
            discard(cookie);
        }
        discard(r.attributes);
        discard(r.geometry);
        discard(r.origin);
        discard(r.tree);
        if (r.guessedFrame != XCB_WINDOW_NONE) {
            discard(r.frameGeometry);
            discard(r.frameTree);
        }
    }
}

std::optional<X11WindowReader::Received> X11WindowReader::receiveOne(const Requests& r, std::vector<Climb>& climbs,
                                                                     std::size_t index) {
    X11ClientWindow window;
    window.window = r.window;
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
    window.iconic = iconic(r.wmState);

    const WindowProperty<std::uint32_t> opacity(c_, r.opacity);
    if (opacity.hasType(XCB_ATOM_CARDINAL) && opacity.values().size() == 1) {
        window.opacity = double(opacity.values()[0]) / double(UINT32_MAX);
    }

    const auto attributes = waitReply(c_, xcb_get_window_attributes_reply, r.attributes);
    const auto frame = this->frame(r.geometry, r.origin);
    const auto tree = waitReply(c_, xcb_query_tree_reply, r.tree);
    std::optional<XcbReply<xcb_get_geometry_reply_t>> frameGeometry;
    std::optional<XcbReply<xcb_query_tree_reply_t>> frameTree;
    if (r.guessedFrame != XCB_WINDOW_NONE) {
        frameGeometry = waitReply(c_, xcb_get_geometry_reply, r.frameGeometry);
        frameTree = waitReply(c_, xcb_query_tree_reply, r.frameTree);
    }
    if (!attributes || !frame || !tree) return std::nullopt;  // the window vanished meanwhile

    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.frame = *frame;
    window.outerFrame = *frame;
    Received received{std::move(window), tree->parent == x_.root() ? xcb_window_t{XCB_WINDOW_NONE} : tree->parent};
    if (received.parent == XCB_WINDOW_NONE) return received;

    // The guess holds when the window still sits in that frame; the frame's answers then save
    // the first step of the climb, and all of it when the frame is a child of the root.
    if (r.guessedFrame == received.parent && *frameGeometry && *frameTree) {
        if ((*frameTree)->parent == x_.root()) {
            received.facts.outerFrame = outerExtent(**frameGeometry);
        } else {
            climbs.push_back(Climb{index, (*frameTree)->parent});
        }
        return received;
    }
    climbs.push_back(Climb{index, received.parent});
    return received;
}

std::vector<X11WindowReader::Received> X11WindowReader::receive(const std::vector<Requests>& batch) {
    std::vector<Received> received;
    received.reserve(batch.size());
    std::vector<Climb> climbs;
    for (const auto& r : batch) {
        if (auto one = receiveOne(r, climbs, received.size())) received.push_back(std::move(*one));
    }
    climb(received, std::move(climbs));
    return received;
}

// Sets each climbing client's outer frame to the extent of its top-level ancestor, the frame
// the window manager drew around it: that is what covers other windows, and while the window
// manager animates a window (shrinking it to its icon, growing it back) it is the part that is
// really on screen. One round of requests per level, for all windows at once.
void X11WindowReader::climb(std::vector<Received>& received, std::vector<Climb> climbs) {
    for (int depth = 0; depth < kMaxDepth && !climbs.empty(); ++depth) {
        std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_query_tree_cookie_t>> cookies;
        cookies.reserve(climbs.size());
        for (const auto& c : climbs) cookies.emplace_back(xcb_get_geometry(c_, c.at), xcb_query_tree(c_, c.at));
        std::vector<Climb> higher;
        for (std::size_t i = 0; i < climbs.size(); ++i) {
            const auto geometry = waitReply(c_, xcb_get_geometry_reply, cookies[i].first);
            const auto tree = waitReply(c_, xcb_query_tree_reply, cookies[i].second);
            if (!geometry || !tree) continue;  // gone: the client's own frame stands
            if (tree->parent != x_.root()) {
                higher.push_back(Climb{climbs[i].index, tree->parent});
                continue;
            }
            received[climbs[i].index].facts.outerFrame = outerExtent(*geometry);
        }
        climbs = std::move(higher);
    }
}

}  // namespace quillon::platform
