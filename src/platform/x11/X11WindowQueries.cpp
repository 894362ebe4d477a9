#include "platform/x11/X11WindowQueries.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/x11/WindowProperty.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {

namespace {

using ElementRead = WindowQueries::ElementRead;

constexpr ElementRead kNoValue{AccessibilityStatus::noValue, std::nullopt};

// Elements name windows by id; a handle wider than an id is no window of this server.
std::optional<xcb_window_t> windowId(AccessibilityElement element) {
    if (element.handle == XCB_WINDOW_NONE || element.handle > std::numeric_limits<xcb_window_t>::max()) {
        return std::nullopt;
    }
    return static_cast<xcb_window_t>(element.handle);
}

AccessibilityElement elementOf(xcb_window_t window) { return AccessibilityElement{window}; }

// A request that got no reply: the window is gone (an X error), or the server is.
template <class Reply>
AccessibilityStatus failureOf(const XcbReply<Reply>& reply) {
    return reply.errorCode() ? AccessibilityStatus::failure : AccessibilityStatus::cannotComplete;
}

std::optional<std::int16_t> coordinate(double value) {
    const double whole = std::floor(value);
    if (!(whole >= std::numeric_limits<std::int16_t>::min() && whole <= std::numeric_limits<std::int16_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(whole);
}

}  // namespace

X11WindowQueries::X11WindowQueries(std::shared_ptr<X11ClientWindows> windows) : windows_(std::move(windows)) {}

ElementRead X11WindowQueries::elementAt(DisplayPoint point) {
    const auto x = coordinate(point.x);
    const auto y = coordinate(point.y);
    if (!x || !y) return {AccessibilityStatus::success, std::nullopt};
    XcbConnection& connection = windows_->connection();
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.root();
    std::vector<xcb_window_t> guess;
    {
        std::lock_guard lock(lastHitMutex_);
        guess = lastHit_;
    }
    // Each step asks which child of the window reached so far lies under the point; the
    // server answers with the topmost mapped one, so stacking decides, as it does for a
    // click. The steps down the path of the last hit go out together; where the path turns
    // out to differ, the rest of their answers are dropped and the walk goes on step by step.
    std::vector<xcb_translate_coordinates_cookie_t> steps;
    steps.reserve(guess.size() + 1);
    steps.push_back(xcb_translate_coordinates(c, root, root, *x, *y));
    for (const xcb_window_t w : guess) steps.push_back(xcb_translate_coordinates(c, root, w, *x, *y));

    std::vector<xcb_window_t> path;
    xcb_window_t at = root;
    std::optional<AccessibilityStatus> failed;
    std::size_t next = 0;  // the next speculative answer that is still good
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const bool guessed = next < steps.size();
        const auto step = waitReply(c, xcb_translate_coordinates_reply,
                                    guessed ? steps[next++] : xcb_translate_coordinates(c, root, at, *x, *y));
        if (!step) {
            failed = failureOf(step);
            break;
        }
        if (step->child == XCB_WINDOW_NONE) break;
        at = step->child;
        path.push_back(at);
        // The answer for the next level was asked of the guessed window; it counts only if
        // the walk really arrived there.
        if (guessed && (next > guess.size() || guess[next - 1] != at)) {
            for (; next < steps.size(); ++next) xcb_discard_reply(c, steps[next].sequence);
        }
    }
    for (; next < steps.size(); ++next) xcb_discard_reply(c, steps[next].sequence);
    {
        std::lock_guard lock(lastHitMutex_);
        lastHit_ = path;
    }
    if (failed) return {*failed, std::nullopt};
    return {AccessibilityStatus::success, elementOf(at)};
}

ElementRead X11WindowQueries::clientOf(xcb_window_t window) {
    XcbConnection& connection = windows_->connection();
    xcb_connection_t* c = connection.get();
    const xcb_atom_t wmState = connection.atom("WM_STATE");
    xcb_window_t at = window;
    for (int depth = 0; depth < kMaxDepth && at != connection.root(); ++depth) {
        // Both questions about one window go out before either answer is awaited.
        const auto stateCookie = WindowProperty<std::uint32_t>::request(c, at, wmState);
        const auto treeCookie = xcb_query_tree(c, at);
        const WindowProperty<std::uint32_t> state(c, stateCookie);
        const auto tree = waitReply(c, xcb_query_tree_reply, treeCookie);
        if (state.type() == wmState) return {AccessibilityStatus::success, elementOf(at)};
        if (!tree) return {failureOf(tree), std::nullopt};
        if (tree->parent == XCB_WINDOW_NONE) break;
        at = tree->parent;
    }
    return kNoValue;
}

ElementRead X11WindowQueries::windowOf(AccessibilityElement element) {
    const auto window = windowId(element);
    if (!window) return kNoValue;
    return clientOf(*window);
}

ElementRead X11WindowQueries::parentOf(AccessibilityElement element) {
    const auto window = windowId(element);
    if (!window) return kNoValue;
    xcb_connection_t* c = windows_->connection().get();
    const auto tree = waitReply(c, xcb_query_tree_reply, xcb_query_tree(c, *window));
    if (!tree) return {failureOf(tree), std::nullopt};
    if (tree->parent == XCB_WINDOW_NONE) return kNoValue;
    return {AccessibilityStatus::success, elementOf(tree->parent)};
}

ElementRead X11WindowQueries::focusOf(std::int32_t pid, bool element) {
    xcb_connection_t* c = windows_->connection().get();
    const auto focus = waitReply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
    if (!focus) return {failureOf(focus), std::nullopt};
    // None and PointerRoot name no window: keys then go nowhere, or wherever the pointer is.
    if (focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return kNoValue;
    const auto client = clientOf(focus->focus);
    if (client.status != AccessibilityStatus::success || !client.element) return client;
    if (windows_->pid(static_cast<xcb_window_t>(client.element->handle)) != pid) return kNoValue;
    if (element) return {AccessibilityStatus::success, elementOf(focus->focus)};
    return client;
}

ElementRead X11WindowQueries::focusedWindow(std::int32_t pid) { return focusOf(pid, false); }

ElementRead X11WindowQueries::focusedElement(std::int32_t pid) { return focusOf(pid, true); }

WindowQueries::WindowList X11WindowQueries::windows(std::int32_t pid) {
    const auto clients = windows_->clientList();
    if (!clients) return WindowList{AccessibilityStatus::cannotComplete, std::nullopt};
    const auto pids = windows_->pids(*clients);
    std::vector<AccessibilityElement> own;
    for (std::size_t i = 0; i < clients->size(); ++i) {
        if (pids[i] == pid) own.push_back(elementOf((*clients)[i]));
    }
    return WindowList{AccessibilityStatus::success, std::move(own)};
}

std::optional<std::string> X11WindowQueries::title(AccessibilityElement window) {
    const auto id = windowId(window);
    if (!id) return std::nullopt;
    return windows_->title(*id);
}

std::optional<DisplayRect> X11WindowQueries::frame(AccessibilityElement element) {
    const auto id = windowId(element);
    if (!id) return std::nullopt;
    return windows_->frame(*id);
}

bool X11WindowQueries::minimized(AccessibilityElement window) {
    const auto id = windowId(window);
    return id && windows_->minimized(*id);
}

}  // namespace quillon::platform
