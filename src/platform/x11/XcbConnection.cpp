#include "platform/x11/XcbConnection.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/X11Error.h"
#include "platform/x11/XcbReply.h"
#include "runtime/Log.h"

namespace quillon::platform {

namespace {

std::shared_ptr<spdlog::logger> logger() { return runtime::log::get("x11"); }

struct FreeEvent {
    void operator()(xcb_generic_event_t* e) const noexcept { std::free(e); }
};

// Set on the event thread when the connection was released there, from inside a handler's
// last reference: the thread then leaves without touching the connection again.
thread_local bool orphanedEventThread = false;

}  // namespace

// --- Subscription and WindowEvents ---------------------------------------------------------------

XcbConnection::Subscription& XcbConnection::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        connection_ = std::move(other.connection_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void XcbConnection::Subscription::reset() {
    if (id_ == 0) return;
    if (auto connection = connection_.lock()) connection->unsubscribe(id_);
    id_ = 0;
    connection_.reset();
}

XcbConnection::WindowEvents& XcbConnection::WindowEvents::operator=(WindowEvents&& other) noexcept {
    if (this != &other) {
        reset();
        connection_ = std::move(other.connection_);
        window_ = other.window_;
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void XcbConnection::WindowEvents::reset() {
    if (id_ == 0) return;
    if (auto connection = connection_.lock()) connection->deselectWindowEvents(window_, id_);
    id_ = 0;
    connection_.reset();
}

// --- the connection ---------------------------------------------------------------------------------

std::shared_ptr<XcbConnection> XcbConnection::open(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        throw X11Error("cannot connect to the X display " + (display.empty() ? std::string("$DISPLAY") : display));
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        throw X11Error("the X display has no screen " + std::to_string(screenNumber));
    }
    std::shared_ptr<XcbConnection> shared(new XcbConnection(connection, screens.data));
    shared->eventThread_ = std::thread(&XcbConnection::runEvents, std::weak_ptr<XcbConnection>(shared), connection);
    return shared;
}

XcbConnection::XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
    wakeAtom_ = atom("_QUILLON_EVENT_THREAD_STOP");
    wakeWindow_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, wakeWindow_, screen_->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
}

XcbConnection::~XcbConnection() {
    if (eventThread_.joinable() && eventThread_.get_id() == std::this_thread::get_id()) {
        // Released by the last reference a handler held: the thread cannot wait for itself.
        orphanedEventThread = true;
        eventThread_.detach();
    } else if (eventThread_.joinable()) {
        // With an empty event mask the server delivers the event to the window's creator: us.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = wakeWindow_;
        wake.type = wakeAtom_;
        xcb_send_event(connection_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(connection_);
        eventThread_.join();
    }
    xcb_destroy_window(connection_, wakeWindow_);
    xcb_disconnect(connection_);
}

bool XcbConnection::isHealthy() const noexcept { return xcb_connection_has_error(connection_) == 0; }

xcb_atom_t XcbConnection::atom(std::string_view name) {
    std::string key(name);
    {
        std::lock_guard lock(atomsMutex_);
        if (const auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    }
    const auto reply = waitReply(connection_, xcb_intern_atom_reply,
                                 xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data()));
    if (!reply) return XCB_ATOM_NONE;
    std::lock_guard lock(atomsMutex_);
    atoms_[key] = reply->atom;
    return reply->atom;
}

const xcb_query_extension_reply_t* XcbConnection::extension(xcb_extension_t& id) {
    const auto* reply = xcb_get_extension_data(connection_, &id);
    return reply != nullptr && reply->present ? reply : nullptr;
}

std::optional<xcb_format_t> XcbConnection::pixmapFormat(std::uint8_t depth) const {
    for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_)); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) return *formats.data;
    }
    return std::nullopt;
}

XcbConnection::Subscription XcbConnection::subscribe(EventHandler handler) {
    std::lock_guard lock(handlersMutex_);
    const std::uint64_t id = nextID_++;
    handlers_.emplace(id, std::make_shared<EventHandler>(std::move(handler)));
    return Subscription(weak_from_this(), id);
}

void XcbConnection::unsubscribe(std::uint64_t id) {
    // Waiting for the event being dispatched makes "not running after this returns" true; on
    // the event thread itself the recursive lock lets a handler remove itself.
    std::lock_guard dispatching(dispatchMutex_);
    std::lock_guard lock(handlersMutex_);
    handlers_.erase(id);
}

void XcbConnection::runEvents(std::weak_ptr<XcbConnection> weak, xcb_connection_t* connection) {
    // xcb_wait_for_event also wakes for events that another thread's reply wait read off the
    // socket, which polling the descriptor would miss.
    while (true) {
        std::unique_ptr<xcb_generic_event_t, FreeEvent> event(xcb_wait_for_event(connection));
        if (!event) {
            logger()->error("X connection lost (xcb error {})", xcb_connection_has_error(connection));
            return;
        }
        {
            // Held only while the event is handled; a destructor already under way elsewhere
            // makes this fail, and the thread leaves for the join that waits for it.
            const auto self = weak.lock();
            if (!self || !self->handle(*event)) return;
        }
        if (orphanedEventThread) return;
    }
}

bool XcbConnection::handle(const xcb_generic_event_t& event) {
    const auto type = event.response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
        if (message.window == wakeWindow_ && message.type == wakeAtom_) return false;
    }
    if (type == 0) {
        const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
        logger()->debug("X error {} of request {}.{} on {:#x}", error.error_code, error.major_code, error.minor_code,
                        error.resource_id);
    }
    dispatch(event);
    return true;
}

void XcbConnection::dispatch(const xcb_generic_event_t& event) {
    std::lock_guard dispatching(dispatchMutex_);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<EventHandler>>> snapshot;
    {
        std::lock_guard lock(handlersMutex_);
        snapshot.assign(handlers_.begin(), handlers_.end());
    }
    for (const auto& [id, handler] : snapshot) {
        {
            // A handler that an earlier one removed for this very event stays quiet.
            std::lock_guard lock(handlersMutex_);
            if (!handlers_.contains(id)) continue;
        }
        try {
            (*handler)(event);
        } catch (const std::exception& e) {
            logger()->error("X event handler failed: {}", e.what());
        }
    }
}

XcbConnection::WindowEvents XcbConnection::selectWindowEvents(xcb_window_t window, std::uint32_t mask) {
    std::lock_guard lock(masksMutex_);
    std::uint64_t id = 0;
    {
        std::lock_guard ids(handlersMutex_);
        id = nextID_++;
    }
    auto& perWindow = masks_[window];
    perWindow[id] = mask;
    std::uint32_t merged = 0;
    for (const auto& [token, bits] : perWindow) merged |= bits;
    applyMask(window, merged);
    return WindowEvents(weak_from_this(), window, id);
}

void XcbConnection::deselectWindowEvents(xcb_window_t window, std::uint64_t id) {
    std::lock_guard lock(masksMutex_);
    const auto found = masks_.find(window);
    if (found == masks_.end()) return;
    found->second.erase(id);
    std::uint32_t merged = 0;
    for (const auto& [token, bits] : found->second) merged |= bits;
    if (found->second.empty()) masks_.erase(found);
    applyMask(window, merged);
}

void XcbConnection::applyMask(xcb_window_t window, std::uint32_t mask) {
    // The window may already be gone; that error is nobody's business.
    const auto cookie = xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(connection_, cookie.sequence);
    xcb_flush(connection_);
}

}  // namespace quillon::platform
