/*
 * Exercises XcbConnection directly against a test X server. It covers atom interning, replies and
 * errors for requests on windows that do not exist, typed reads of window properties, event-mask
 * selections shared by several holders, and event handlers. Handlers registered with subscribe run
 * on the connection's event thread, so tests pass results back through mutexes, condition
 * variables or a promise, with 10 s bounds. Selections and subscriptions are handles: dropping one
 * withdraws its part of the event mask or its handler. The last test shows that a handler may drop
 * the final outside reference to the connection while it runs.
 */
#include "platform/x11/XcbConnection.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "X11Fixture.h"
#include "platform/x11/WindowProperty.h"
#include "platform/x11/XcbErrorTrap.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {
namespace {

using testing::X11Fixture;
using namespace std::chrono_literals;

// A window id the server does not have, so requests on it fail with X errors.
constexpr xcb_window_t kNoSuchWindow = 0x1FFFFFF;

TEST(XcbConnectionTest, AtomsAreInternedOnceAndAgreeWithTheServer) {
    X11Fixture f;
    // Interned on first use; the second call must return the same atom.
    const xcb_atom_t pid = f.connection->atom("_NET_WM_PID");
    EXPECT_NE(pid, XCB_ATOM_NONE);
    EXPECT_EQ(f.connection->atom("_NET_WM_PID"), pid);
    // A direct intern request with only-if-exists set and the name's 11 characters must return the
    // same atom, showing the cached value agrees with the server.
    const auto reply = waitReply(f.connection->get(), xcb_intern_atom_reply,
                                 xcb_intern_atom(f.connection->get(), 1, 11, "_NET_WM_PID"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->atom, pid);
}

TEST(XcbConnectionTest, ErrorsOfMissingWindowsAreAnswersAndTheConnectionLives) {
    X11Fixture f;
    xcb_connection_t* c = f.connection->get();
    // A missing window comes back as an empty reply carrying the X error code, a Drawable error
    // because GetGeometry takes a drawable, rather than as a connection failure.
    const auto geometry = waitReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, kNoSuchWindow));
    EXPECT_FALSE(geometry);
    EXPECT_EQ(geometry.errorCode(), XCB_DRAWABLE);

    // The trap gathers checked requests and reports an error among them: the attribute change on
    // the missing window fails, while mapping the root succeeds.
    XcbErrorTrap trap(c);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    trap.watch(xcb_change_window_attributes_checked(c, kNoSuchWindow, XCB_CW_EVENT_MASK, &mask));
    trap.watch(xcb_map_window_checked(c, f.connection->root()));
    const auto error = trap.check();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, XCB_WINDOW);
    EXPECT_EQ(error->resource, kNoSuchWindow);
    EXPECT_FALSE(trap.check()) << "checked requests are consumed";

    // After both kinds of error, the connection still answers requests.
    EXPECT_TRUE(f.connection->isHealthy());
    EXPECT_TRUE(waitReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, f.connection->root())));
}

struct XcbPropertyCase {
    const char* name;
    nlohmann::json property;  // set on the window as given
    bool valid;               // as 32-bit cardinals
    bool cardinal;
};

TEST(XcbConnectionTest, WindowPropertiesOfTheWrongTypeOrFormatReadAsInvalid) {
    X11Fixture f;
    const auto window = f.client.open("w", "Props", 10, 10, 100, 100, "#102030");
    // `valid` means the value reads as 32-bit items: a 32-bit ATOM is valid but not of type
    // CARDINAL, while 8- and 16-bit formats are invalid and give no values.
    const XcbPropertyCase cases[] = {
        {"cardinal", {{"type", "CARDINAL"}, {"format", 32}, {"values", {123}}}, true, true},
        {"string", {{"type", "STRING"}, {"format", 8}, {"hex", "313233"}}, false, false},
        {"16-bit", {{"type", "CARDINAL"}, {"format", 16}, {"values", {123}}}, false, false},
        {"atom", {{"type", "ATOM"}, {"format", 32}, {"values", {1}}}, true, false},
    };
    // Each case replaces the value of this one property on the same window before it is read.
    const xcb_atom_t property = f.connection->atom("_QUILLON_TEST_PROPERTY");
    for (const auto& c : cases) {
        nlohmann::json request = c.property;
        request.update({{"cmd", "set_property"}, {"name", "w"}, {"property", "_QUILLON_TEST_PROPERTY"}});
        f.client.request(request);
        const WindowProperty<std::uint32_t> read(f.connection->get(), window, property);
        EXPECT_EQ(read.isValid(), c.valid) << c.name;
        EXPECT_EQ(read.hasType(XCB_ATOM_CARDINAL), c.cardinal) << c.name;
        if (c.cardinal) {
            EXPECT_EQ(std::vector<std::uint32_t>(read.values().begin(), read.values().end()),
                      std::vector<std::uint32_t>{123});
        }
        if (!c.valid) {
            EXPECT_TRUE(read.values().empty()) << c.name;
        }
    }
    // After deletion, the property is absent and reads as invalid.
    f.client.request({{"cmd", "delete_property"}, {"name", "w"}, {"property", "_QUILLON_TEST_PROPERTY"}});
    EXPECT_FALSE((WindowProperty<std::uint32_t>(f.connection->get(), window, property).isValid()));
}

TEST(XcbConnectionTest, EventMasksFromSeveralPartsAreMergedAndHandlersHearTheirEvents) {
    X11Fixture f;
    const auto window = f.client.open("w", "Events", 10, 10, 100, 100, "#102030");
    xcb_connection_t* c = f.connection->get();
    // Reads the event mask this connection itself has selected on the window, as the server
    // reports it.
    const auto ownMask = [&] {
        return waitReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window))->your_event_mask;
    };

    std::mutex mutex;
    std::condition_variable heard;
    int configures = 0;
    auto subscription = f.connection->subscribe([&](const xcb_generic_event_t& event) {
        // The top bit of response_type marks events sent by another client; masking it off lets
        // those through as well.
        if ((event.response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) return;
        if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).window != window) return;
        std::lock_guard lock(mutex);
        ++configures;
        heard.notify_all();
    });

    // Each selection is a handle, and the connection selects the union of all live handles' masks
    // on the window.
    auto structure = f.connection->selectWindowEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    {
        auto property = f.connection->selectWindowEvents(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
        EXPECT_EQ(ownMask(), XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    EXPECT_EQ(ownMask(), XCB_EVENT_MASK_STRUCTURE_NOTIFY) << "dropping one selection keeps the other";

    f.client.request({{"cmd", "resize"}, {"name", "w"}, {"width", 150}, {"height", 120}});
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(heard.wait_for(lock, 10s, [&] { return configures > 0; }));
    }
    // Dropping the last selection clears this connection's mask on the window.
    structure.reset();
    EXPECT_EQ(ownMask(), 0u);

    // A handler may remove itself while it runs.
    std::mutex selfMutex;
    std::condition_variable removed;
    bool gone = false;
    // Handle of a handler that resets this very handle from inside its own call.
    XcbConnection::Subscription self;
    {
        std::lock_guard lock(selfMutex);  // an event may come before the handle is stored
        self = f.connection->subscribe([&](const xcb_generic_event_t&) {
            std::lock_guard inside(selfMutex);
            // Removing the handler from within its own call must neither deadlock nor crash.
            self.reset();
            gone = true;
            removed.notify_all();
        });
    }
    auto again = f.connection->selectWindowEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    // The selection goes out without an answer, and the server keeps no order between our
    // requests and the other client's: the answer of one of ours shows the mask is in effect
    // before the window changes, or the change could go unheard.
    EXPECT_EQ(ownMask(), XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    f.client.request({{"cmd", "resize"}, {"name", "w"}, {"width", 160}, {"height", 130}});
    std::unique_lock lock(selfMutex);
    EXPECT_TRUE(removed.wait_for(lock, 10s, [&] { return gone; }));
}

TEST(XcbConnectionTest, TheLastReferenceMayBeDroppedInsideAHandler) {
    // A desktop of its own, so this test controls every reference to the connection.
    quillon::testing::X11Desktop desktop({640, 480, false});
    auto connection = XcbConnection::open(desktop.display());
    // The handler reaches the connection through this shared holder, so it can drop that reference
    // from inside the event callback.
    auto holder = std::make_shared<std::shared_ptr<XcbConnection>>(connection);
    auto released = std::make_shared<std::promise<void>>();
    auto subscription = connection->subscribe([holder, released](const xcb_generic_event_t& event) {
        // Acts only once: after the holder is emptied, later property events are ignored.
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY || !*holder) return;
        holder->reset();
        released->set_value();
    });
    auto rootEvents = connection->selectWindowEvents(connection->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    const xcb_window_t root = connection->root();
    const xcb_atom_t property = connection->atom("_QUILLON_TEST_PROPERTY");
    connection.reset();  // the handler's copy is the last but one; the event thread holds one too

    // A separate raw xcb connection changes a root-window property, producing the PropertyNotify
    // this connection selected for.
    xcb_connection_t* other = xcb_connect(desktop.display().c_str(), nullptr);
    const std::uint32_t value = 1;
    xcb_change_property(other, XCB_PROP_MODE_REPLACE, root, property, XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(other);
    // The handler must run and drop its reference within 10 s.
    EXPECT_EQ(released->get_future().wait_for(10s), std::future_status::ready);
    xcb_disconnect(other);
    // Releasing the selection after every other reference to the connection object is gone must
    // still work.
    rootEvents.reset();
    subscription.reset();  // the connection is gone: nothing to do
}

}  // namespace
}  // namespace quillon::platform
