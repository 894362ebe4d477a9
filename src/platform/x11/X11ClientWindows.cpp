/*
 * Reads what an EWMH window manager publishes over one shared XCB connection, sending a call's
 * requests before awaiting any reply so a batch costs one round trip, with X11WindowReader pairing
 * cookies and parsing replies. Three guesses, guarded by guessesMutex_, carry over between calls:
 * the last stacking list, each window's last parent, and the last active window. stack() and
 * activePID() send the guessed requests beside the real query and, when the guess no longer holds,
 * discard those answers and ask again.
 */
#include "platform/x11/X11ClientWindows.h"

#include <algorithm>

#include "platform/x11/WindowProperty.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {

X11ClientWindows::X11ClientWindows(std::shared_ptr<XcbConnection> connection) : connection_(std::move(connection)) {}

std::optional<std::vector<xcb_window_t>> X11ClientWindows::listOf(xcb_get_property_cookie_t cookie) {
    const WindowProperty<std::uint32_t> list(connection_->get(), cookie);
    // Blocks on the reply; a missing property or one of another type yields none, which lets
    // clientList fall back to the next name.
    if (!list.hasType(XCB_ATOM_WINDOW)) return std::nullopt;
    std::vector<xcb_window_t> windows(list.values().begin(), list.values().end());
    std::reverse(windows.begin(), windows.end());  // the lists run bottom to top
    return windows;
}

std::optional<std::vector<xcb_window_t>> X11ClientWindows::clientList() {
    xcb_connection_t* c = connection_->get();
    // The stacking list is tried first; _NET_CLIENT_LIST is asked for only when it is absent, at
    // the cost of a second round trip, and then gives no true stacking order, only its own order
    // reversed.
    for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        auto list = listOf(
            WindowProperty<std::uint32_t>::request(c, connection_->root(), connection_->atom(name), XCB_ATOM_WINDOW));
        if (list) return list;
    }
    return std::nullopt;
}

std::vector<X11WindowReader::Requests> X11ClientWindows::send(X11WindowReader& reader,
                                                              std::span<const xcb_window_t> windows) {
    std::vector<X11WindowReader::Requests> batch;
    batch.reserve(windows.size());
    // The lock is held across the whole batch so a concurrent receive cannot replace lastParents_
    // midway; a window with no remembered parent is sent XCB_WINDOW_NONE, meaning no guess.
    std::lock_guard lock(guessesMutex_);
    for (const auto w : windows) {
        const auto parent = lastParents_.find(w);
        batch.push_back(reader.send(w, parent == lastParents_.end() ? xcb_window_t{XCB_WINDOW_NONE} : parent->second));
    }
    return batch;
}

std::vector<X11ClientWindow> X11ClientWindows::receive(X11WindowReader& reader,
                                                       const std::vector<X11WindowReader::Requests>& batch) {
    auto received = reader.receive(batch);
    std::vector<X11ClientWindow> facts;
    facts.reserve(received.size());
    std::lock_guard lock(guessesMutex_);
    // The map is rebuilt from this batch alone, so parents of windows not in it are forgotten, and
    // only answers that name a parent are kept.
    lastParents_.clear();
    for (auto& r : received) {
        if (r.parent != XCB_WINDOW_NONE) lastParents_.emplace(r.facts.window, r.parent);
        facts.push_back(std::move(r.facts));
    }
    return facts;
}

std::vector<X11ClientWindow> X11ClientWindows::read(std::span<const xcb_window_t> windows) {
    // A fresh reader per call; all requests go out in send before receive awaits the first reply.
    X11WindowReader reader(*connection_);
    const auto batch = send(reader, windows);
    return receive(reader, batch);
}

std::optional<std::vector<X11ClientWindow>> X11ClientWindows::stack() {
    X11WindowReader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    std::vector<xcb_window_t> guess;
    {
        std::lock_guard lock(guessesMutex_);
        guess = lastStack_;
    }
    // The list and the facts of the windows it held last time, in one round trip.
    const auto listCookie = WindowProperty<std::uint32_t>::request(
        c, connection_->root(), connection_->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    // The guessed batch is sent before the list's reply is awaited, so when the list is unchanged
    // its answers are already requested.
    const auto batch = send(reader, guess);
    auto list = listOf(listCookie);
    // The match is exact, order included: a guess of {A, B} against a list of {B, A}, after a
    // raise, drops the batch and reads again.
    if (list && *list == guess) return receive(reader, batch);
    reader.discard(batch);

    // Without a stacking list, clientList asks for it once more and then for _NET_CLIENT_LIST.
    if (!list) list = clientList();
    if (!list) return std::nullopt;
    {
        std::lock_guard lock(guessesMutex_);
        // Only a list that failed the guess is stored; an unchanged one already equals lastStack_.
        lastStack_ = *list;
    }
    return read(*list);
}

std::vector<std::optional<std::int32_t>> X11ClientWindows::pids(std::span<const xcb_window_t> windows) {
    X11WindowReader reader(*connection_);
    const xcb_atom_t pidAtom = connection_->atom("_NET_WM_PID");
    std::vector<xcb_get_property_cookie_t> pending;
    pending.reserve(windows.size());
    // Every property request is sent first and the replies are read in the same order, so the
    // result lines up index for index with windows.
    for (const auto w : windows) {
        pending.push_back(WindowProperty<std::uint32_t>::request(connection_->get(), w, pidAtom));
    }
    std::vector<std::optional<std::int32_t>> found;
    found.reserve(windows.size());
    for (const auto& cookie : pending) found.push_back(reader.pid(cookie));
    return found;
}

std::optional<std::string> X11ClientWindows::title(xcb_window_t window) {
    X11WindowReader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    // Both names are requested before either reply is read; reader.title chooses between them.
    const auto netName = WindowProperty<char>::request(c, window, connection_->atom("_NET_WM_NAME"));
    const auto name = WindowProperty<char>::request(c, window, XCB_ATOM_WM_NAME);
    return reader.title(netName, name);
}

std::optional<std::int32_t> X11ClientWindows::pid(xcb_window_t window) {
    X11WindowReader reader(*connection_);
    return reader.pid(
        WindowProperty<std::uint32_t>::request(connection_->get(), window, connection_->atom("_NET_WM_PID")));
}

bool X11ClientWindows::minimized(xcb_window_t window) {
    X11WindowReader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    const auto states = WindowProperty<std::uint32_t>::request(c, window, connection_->atom("_NET_WM_STATE"));
    const auto wmState = WindowProperty<std::uint32_t>::request(c, window, connection_->atom("WM_STATE"));
    const WindowProperty<std::uint32_t> stateList(c, states);
    // A state list of any other type counts as empty, so hidden stays false.
    const auto atoms = stateList.hasType(XCB_ATOM_ATOM) ? stateList.values() : std::span<const std::uint32_t>{};
    const bool hidden =
        std::find(atoms.begin(), atoms.end(), connection_->atom("_NET_WM_STATE_HIDDEN")) != atoms.end();
    // Either the ICCCM state or the EWMH hidden state is enough to count as minimised.
    return reader.iconic(wmState) || hidden;
}

namespace {

std::optional<xcb_window_t> activeOf(const WindowProperty<std::uint32_t>& active) {
    // Exactly one window value that is not XCB_WINDOW_NONE is required; an empty or longer list
    // yields none.
    if (!active.hasType(XCB_ATOM_WINDOW) || active.values().size() != 1 || active.values()[0] == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return active.values()[0];
}

}  // namespace

std::optional<xcb_window_t> X11ClientWindows::activeWindow() {
    return activeOf(WindowProperty<std::uint32_t>(connection_->get(), connection_->root(),
                                                  connection_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
}

std::optional<std::int32_t> X11ClientWindows::activePID() {
    X11WindowReader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    xcb_window_t guess = XCB_WINDOW_NONE;
    {
        std::lock_guard lock(guessesMutex_);
        guess = lastActive_;
    }
    // The active window and the process of the one that was active last time, together.
    const auto activeCookie = WindowProperty<std::uint32_t>::request(
        c, connection_->root(), connection_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    std::optional<xcb_get_property_cookie_t> guessedPID;
    // With W active last time, W's pid request goes out beside the active-window request; if W is
    // still active its answer is used with no further round trip, otherwise it is discarded and
    // pid(*active) asks again.
    if (guess != XCB_WINDOW_NONE) {
        guessedPID = WindowProperty<std::uint32_t>::request(c, guess, connection_->atom("_NET_WM_PID"));
    }
    const auto active = activeOf(WindowProperty<std::uint32_t>(c, activeCookie));
    {
        std::lock_guard lock(guessesMutex_);
        // Stored even when there is no active window, which turns off the guess for the next call.
        lastActive_ = active.value_or(XCB_WINDOW_NONE);
    }
    if (active && guessedPID && *active == guess) return reader.pid(*guessedPID);
    if (guessedPID) reader.discard(*guessedPID);
    if (!active) return std::nullopt;
    return pid(*active);
}

std::optional<quillon::DisplayRect> X11ClientWindows::frame(xcb_window_t window) {
    X11WindowReader reader(*connection_);
    xcb_connection_t* c = connection_->get();
    const auto geometry = xcb_get_geometry(c, window);
    // Translating the window's own origin (0, 0) to the root gives its position on screen; both
    // requests go out before reader.frame awaits them.
    const auto origin = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
    return reader.frame(geometry, origin);
}

}  // namespace quillon::platform
