#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <xcb/xcb.h>

namespace quillon::platform {

// One connection to the X server, shared by the window catalog, the window capture and the
// input layer (xcb itself is safe to use from several threads). Besides the raw connection it
// keeps the atoms it interned, the extensions it looked up, and one event thread that hands
// every event (and every error of an unchecked request) to the handlers registered here.
//
// Event handlers run on that thread, one event at a time, in the order they subscribed; they
// must not block (post work elsewhere instead) and must not wait for work that subscribes or
// unsubscribes. Event masks on other clients' windows go through selectWindowEvents, which
// merges the masks every part of the host asks for, so one part never clears another's.
//
// Made by the composition root; everything else receives it (std::shared_ptr) and keeps it
// alive as long as it uses it.
class XcbConnection : public std::enable_shared_from_this<XcbConnection> {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    // Removes its handler when destroyed; the handler is then not running and never runs again
    // (unless destroyed from inside the handler itself, which is allowed).
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<XcbConnection> connection, std::uint64_t id)
            : connection_(std::move(connection)), id_(id) {}
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        void reset();

    private:
        std::weak_ptr<XcbConnection> connection_;
        std::uint64_t id_ = 0;
    };

    // Keeps a mask selected on a window until destroyed.
    class WindowEvents {
    public:
        WindowEvents() = default;
        WindowEvents(std::weak_ptr<XcbConnection> connection, xcb_window_t window, std::uint64_t id)
            : connection_(std::move(connection)), window_(window), id_(id) {}
        ~WindowEvents() { reset(); }
        WindowEvents(WindowEvents&& other) noexcept { *this = std::move(other); }
        WindowEvents& operator=(WindowEvents&& other) noexcept;
        WindowEvents(const WindowEvents&) = delete;
        WindowEvents& operator=(const WindowEvents&) = delete;
        void reset();

    private:
        std::weak_ptr<XcbConnection> connection_;
        xcb_window_t window_ = XCB_WINDOW_NONE;
        std::uint64_t id_ = 0;
    };

    // Connects to `display` (DISPLAY when empty) and starts the event thread. Throws X11Error.
    static std::shared_ptr<XcbConnection> open(const std::string& display = {});
    ~XcbConnection();

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const noexcept { return connection_; }
    const xcb_screen_t& screen() const noexcept { return *screen_; }
    xcb_window_t root() const noexcept { return screen_->root; }

    // The atom of `name`, interned on first use and cached. XCB_ATOM_NONE only when the
    // server could not be asked. Safe from any thread.
    xcb_atom_t atom(std::string_view name);

    // The server's answer about an extension (cached by xcb); null when it is absent.
    const xcb_query_extension_reply_t* extension(xcb_extension_t& id);

    // The format the server uses for pixmaps of `depth`; none when it has none.
    std::optional<xcb_format_t> pixmapFormat(std::uint8_t depth) const;

    Subscription subscribe(EventHandler handler);

    // Selects `mask` on `window` on top of what other parts of the host selected there.
    WindowEvents selectWindowEvents(xcb_window_t window, std::uint32_t mask);

    // False once the connection has broken; every request then fails.
    bool isHealthy() const noexcept;

    void flush() { xcb_flush(connection_); }

private:
    XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen);

    static void runEvents(std::weak_ptr<XcbConnection> weak, xcb_connection_t* connection);
    bool handle(const xcb_generic_event_t& event);  // false: the thread is asked to stop
    void dispatch(const xcb_generic_event_t& event);
    void unsubscribe(std::uint64_t id);
    void deselectWindowEvents(xcb_window_t window, std::uint64_t id);
    void applyMask(xcb_window_t window, std::uint32_t mask);

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    // A window of our own: the event thread is woken through it to stop.
    xcb_window_t wakeWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t wakeAtom_ = XCB_ATOM_NONE;

    std::mutex atomsMutex_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;

    std::mutex handlersMutex_;            // guards handlers_ and nextID_
    std::recursive_mutex dispatchMutex_;  // held while handlers run
    std::map<std::uint64_t, std::shared_ptr<EventHandler>> handlers_;
    std::uint64_t nextID_ = 1;

    std::mutex masksMutex_;
    std::map<xcb_window_t, std::map<std::uint64_t, std::uint32_t>> masks_;

    std::thread eventThread_;
};

}  // namespace quillon::platform
