/*
 * Drives the X11 input path against a real test desktop: commands go through HostInput to posted X
 * events, and the test client reports what its windows received. InputFixture builds an
 * X11InputSystem on the fixture's shared connection and records every rejection, so a test can
 * check both the thrown HostFailure and the stage that refused. Most tests first select a target
 * window, then take the records the selection produced, then execute commands and wait for their
 * records. The later tests read the window tree, the focus and the stacking back through the
 * system's queries and stack.
 */
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "X11Fixture.h"
#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/media/WindowCatalog.h"
#include "host/session/ControlCommand.h"
#include "platform/x11/X11ClientWindows.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11InputSystem.h"
#include "platform/x11/X11WindowListing.h"
#include "platform/x11/XcbReply.h"
#include "support/common/Await.h"

namespace quillon::platform {
namespace {

using testing::X11Fixture;
using nlohmann::json;
using namespace std::chrono_literals;

// X protocol masks of QueryPointer and of event states.
constexpr std::uint16_t kShiftMask = 1;
constexpr std::uint16_t kControlMask = 4;
// Bits 8 to 12 of a state mask; a nonzero result means at least one pointer button is held.
constexpr std::uint16_t kAnyButtonMask = 0x1F00;

// The core keyboard mapping of every keycode, as one list.
std::vector<xcb_keysym_t> keyboardMapping(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // One entry per keycode from min to max inclusive; keycodes 8 to 255, for example, give 248.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto reply =
        waitReply(c, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c, setup->min_keycode, count));
    // A failed request yields an empty list, which the text test rejects before relying on it.
    if (!reply) return {};
    const auto* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    // The reply is flat, with a fixed number of keysyms per keycode, so comparing two lists
    // compares every slot of every keycode.
    return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
}

// A client of the test's own that waits for the keyboard mapping to change back: it hears of
// every change through MappingNotify, which the server sends to every client.
class MappingWatch {
public:
    // A connection of its own, so the MappingNotify events it waits on never reach the fixture's
    // connection.
    explicit MappingWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~MappingWatch() { xcb_disconnect(c_); }

    std::vector<xcb_keysym_t> mapping() { return keyboardMapping(c_); }

    // True once the mapping equals `wanted`; false when `bound` passes first.
    bool waitFor(const std::vector<xcb_keysym_t>& wanted, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // The whole mapping is re-read after each wake-up, so any event, not only a mapping
        // change, just triggers another comparison.
        while (mapping() != wanted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Blocks until the server writes anything to this connection, for at most the time
            // left.
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            while (auto* event = xcb_poll_for_event(c_)) std::free(event);
        }
        return true;
    }

private:
    xcb_connection_t* c_;
};

struct InputFixture : X11Fixture {
    // The selection system is created before HostInput takes it, as the member order also
    // requires. Rejections are recorded, not just thrown, so tests can inspect their stage and
    // cover flags.
    InputFixture() : system(X11InputSystem::create(connection)), input(system) {
        input.setRecordRejection([this](const InputRejection& r) { rejections.push_back(r); });
    }

    // A static cast that treats the system's event sink as the X11 poster, so tests can call
    // drain().
    X11EventPoster& poster() { return static_cast<X11EventPoster&>(*system.events); }

    HostInput::Target targetOf(const std::string& name, std::uint32_t window, const std::string& title) {
        // The frame is read live from the client, so mapped() expectations use the same frame that
        // HostInput maps fractions against.
        return HostInput::Target{name, client.pid(), title, frameOf(name), window};
    }

    // Selection is asynchronous; await runs io until it completes.
    void select(HostInput::Target target) { testsupport::await(io, input.select(std::move(target))); }

    void execute(json command) { input.execute(ControlCommand(std::move(command))); }

    // The records of window `name`, once `until` holds for them.
    json events(const std::string& name, json until) {
        // The client waits until `until` matches its records; settled false means it stopped
        // before that. The records come back either way, so failed assertions still show what
        // arrived.
        const auto reply = client.request({{"cmd", "events"}, {"name", name}, {"until", std::move(until)}});
        EXPECT_TRUE(reply.value("settled", false)) << "the window did not receive what was posted: " << reply.dump();
        return reply.at("events");
    }

    static json ofType(const json& records, const std::string& type) {
        // Filters records by type and keeps their arrival order.
        json found = json::array();
        for (const auto& r : records) {
            if (r["type"] == type) found.push_back(r);
        }
        return found;
    }

    HostFailure failureOf(json command) {
        try {
            execute(std::move(command));
        } catch (const HostFailure& f) {
            return f;
        }
        // When nothing is thrown, the test fails and the placeholder code "NONE" matches no
        // expected code.
        ADD_FAILURE() << "the command did not fail";
        return HostFailure("NONE", "");
    }

    // Declared before system and input, so it is destroyed after them.
    asio::io_context io;
    HostInputSelectionSystem system;
    HostInput input;
    std::vector<InputRejection> rejections;
};

// The pixel of the window that a viewer fraction maps to, relative to the window.
int mapped(double fraction, double origin, double size) {
    // Floors origin plus fraction times size, clamps it to the last pixel and makes it
    // window-relative: origin 100, size 400, fraction 1.0 gives 500, clamped to 499, so 399;
    // fraction 0.25 gives 100.
    return static_cast<int>(std::min(origin + size - 1, std::floor(origin + fraction * size)) - origin);
}

TEST(X11InputTest, ClicksAndWheelsLandAtTheMappedPointsWithTheirButtons) {
    InputFixture f;
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    const auto target = f.targetOf("a", window, "Alpha");
    f.select(target);
    // Taken now so that each click's counts below see only that click's records.
    f.client.request({{"cmd", "events"}, {"name", "a"}});  // what the selection brought

    struct Click {
        const char* button;
        double x, y;
        int number;
    };
    // Buttons x1 and x2 arrive as X buttons 8 and 9; the corners 0,0 and 1,1 check both ends of
    // the clamp in mapped().
    const Click clicks[] = {
        {"left", 0.25, 0.5, 1}, {"middle", 0.5, 0.1, 2}, {"right", 0.9, 0.9, 3},
        {"x1", 0.0, 0.0, 8},    {"x2", 1.0, 1.0, 9},
    };
    // One click at a time, as a viewer clicks: the window manager may hold the pointer's
    // events for a moment after a press (its click-to-focus grab), and a burst of clicks at
    // different places would then be measured against where the last one left the pointer.
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.button);
        f.execute({{"type", "pointer"}, {"action", "down"}, {"button", c.button}, {"x", c.x}, {"y", c.y}});
        f.execute({{"type", "pointer"}, {"action", "up"}, {"button", c.button}, {"x", c.x}, {"y", c.y}});
        // The release comes after the press, so waiting for one release means the press is in the
        // records too.
        const auto records = f.events("a", {{"type", "button_release"}, {"count", 1}});
        const auto presses = InputFixture::ofType(records, "button_press");
        const auto releases = InputFixture::ofType(records, "button_release");
        ASSERT_EQ(presses.size(), 1u);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(presses[0]["button"], c.number);
        EXPECT_EQ(releases[0]["button"], c.number);
        // Expectations are relative to the window, so only fraction times size matters: 0.25 of
        // width 400 is 100.
        EXPECT_EQ(presses[0]["x"], mapped(c.x, target.frame.x, target.frame.width));
        EXPECT_EQ(presses[0]["y"], mapped(c.y, target.frame.y, target.frame.height));
        if (c.x == 1.0) {
            EXPECT_EQ(presses[0]["x"], 399) << "x = 1 is the last pixel of the window";
        }
    }

    // Two lines down-and-up as the viewer counts them, and one to the side.
    f.execute({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", -120}, {"deltaY", 240}});
    // Each wheel step is a press and a release, so three releases cover all three steps.
    const auto wheel = InputFixture::ofType(f.events("a", {{"type", "button_release"}, {"count", 3}}), "button_press");
    std::vector<int> buttons;
    for (const auto& r : wheel) buttons.push_back(r["button"]);
    // 240 at 120 per line gives two presses of button 4; -120 sideways gives one of button 7,
    // after the vertical steps.
    EXPECT_EQ(buttons, (std::vector<int>{4, 4, 7}));
    // Every command passed its checks; no rejection was recorded.
    EXPECT_TRUE(f.rejections.empty());
}

TEST(X11InputTest, KeysArriveWithTheModifiersHeldByEarlierCommands) {
    InputFixture f;
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#00ff00");
    f.select(f.targetOf("a", window, "Alpha"));
    f.client.request({{"cmd", "events"}, {"name", "a"}});

    // The order matters: each modifier goes down before its key, so the X server's own state
    // carries Shift into the A press and Control into the C press.
    for (const auto& [code, action] : std::vector<std::pair<std::string, std::string>>{
             {"ShiftLeft", "down"}, {"KeyA", "down"}, {"KeyA", "up"}, {"ShiftLeft", "up"},
             {"ControlLeft", "down"}, {"KeyC", "down"}, {"KeyC", "up"}, {"ControlLeft", "up"}}) {
        f.execute({{"type", "key"}, {"code", code}, {"action", action}});
    }
    // The fourth release is Control's, the last of the sequence, so all four presses have arrived
    // by then.
    const auto presses = InputFixture::ofType(f.events("a", {{"type", "key_release"}, {"count", 4}}), "key_press");
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[0]["keysym"], 0xffe1) << "Shift_L";
    // Upper case because the Shift press still holds; the C press at 294 comes out lower case
    // because Shift was released before it.
    EXPECT_EQ(presses[1]["keysym"], 'A');
    EXPECT_EQ(presses[1]["text"], "A");
    EXPECT_TRUE(presses[1]["state"].get<int>() & kShiftMask);
    EXPECT_EQ(presses[2]["keysym"], 0xffe3) << "Control_L";
    EXPECT_EQ(presses[3]["keysym"], 'c');
    EXPECT_TRUE(presses[3]["state"].get<int>() & kControlMask);
    EXPECT_FALSE(presses[3]["state"].get<int>() & kShiftMask);
    EXPECT_TRUE(f.rejections.empty());
}

TEST(X11InputTest, TextOfAnyScriptArrivesAsTypedAndTheKeyboardMappingIsRestored) {
    InputFixture f;
    MappingWatch watch(f.desktop.display());
    // Read before any text is typed, so the wait at the end compares against the untouched
    // mapping.
    const auto before = watch.mapping();
    ASSERT_FALSE(before.empty());
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#0000ff");
    f.select(f.targetOf("a", window, "Alpha"));
    f.client.request({{"cmd", "events"}, {"name", "a"}});

    // More different characters than the keyboard has spare keycodes, so some are rebound.
    const std::string text =
        "Hello, World! 0123456789 "
        "caf\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m \xC4\x8C "
        "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xE3\x82\xAB\xED\x95\x9C "
        "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9D\x84\x9E";
    // The whole string goes in one command; the client waits until the text it received equals it.
    f.execute({{"type", "text"}, {"text", text}});
    const auto presses = InputFixture::ofType(f.events("a", {{"text", text}}), "key_press");
    std::string typed;
    // Concatenating each press's text in order must rebuild the string byte for byte, so no
    // character is lost, doubled or reordered while keycodes are rebound.
    for (const auto& p : presses) typed += p.value("text", "");
    EXPECT_EQ(typed, text);

    // Restoration may come after the typing, so the watch waits up to 10 s for every keycode's
    // keysyms to match again.
    EXPECT_TRUE(watch.waitFor(before, 10s)) << "the spare keycodes were not restored";
    EXPECT_TRUE(f.rejections.empty());
}

TEST(X11InputTest, AWindowOnTopOfThePointIsRefusedAsObscured) {
    InputFixture f;
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    f.select(f.targetOf("a", window, "Alpha"));
    const json centre = {{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}};
    // Nothing covers the centre yet, so the same command passes here and is refused below.
    EXPECT_NO_THROW(f.execute(centre));

    // Another application's window over the centre, while the target's application stays in
    // front through a window of its own elsewhere.
    quillon::testing::X11TestClient other(f.desktop.display());
    // The cover spans roughly 250 to 450 by 200 to 400, which holds the centre of Alpha (about
    // 300, 270).
    other.open("cover", "Cover", 250, 200, 200, 200, "#ffffff");
    f.client.open("side", "Side", 1200, 120, 200, 200, "#00ff00");
    // Side does not overlap Alpha, so the refusal below can come only from the cover, not from the
    // target's application being behind.
    ASSERT_TRUE(f.client.request({{"cmd", "raise"}, {"name", "side"}})["settled"].get<bool>());
    EXPECT_EQ(f.failureOf(centre).code(), "WINDOW_OBSCURED");
    ASSERT_FALSE(f.rejections.empty());
    EXPECT_EQ(f.rejections.back().stage, InputRejection::Stage::otherWindowOnTop);
    // The cover belongs to the other client's process, hence false.
    EXPECT_EQ(f.rejections.back().coverSamePID, false);
    EXPECT_EQ(f.rejections.back().coverOpaque, true);

    // A point of the target that nothing covers still takes input.
    EXPECT_NO_THROW(f.execute({{"type", "pointer"}, {"action", "move"}, {"x", 0.05}, {"y", 0.9}}));

    // A window of the target's own application on top is a cover too. (A scroll, so that the
    // limiter does not take the refusal for a repeat of the pointer's.)
    ASSERT_TRUE(f.client.request({{"cmd", "cover"}, {"name", "side"}, {"over", "a"}})["settled"].get<bool>());
    EXPECT_EQ(f.failureOf({{"type", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"deltaX", 0}, {"deltaY", 120}}).code(),
              "WINDOW_OBSCURED");
    // The rejection names the scroll command, so it is a new refusal and not the earlier pointer
    // one.
    EXPECT_EQ(f.rejections.back().command, InputRejection::Command::scroll);
    EXPECT_EQ(f.rejections.back().coverSamePID, true);
}

TEST(X11InputTest, APopupOverThePointFailsTheHitTest) {
    InputFixture f;
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    f.select(f.targetOf("a", window, "Alpha"));
    // Override-redirect windows (menus, tooltips) are in no window manager's list.
    f.client.request({{"cmd", "open"}, {"name", "menu"}, {"x", 250}, {"y", 200}, {"width", 150}, {"height", 150},
                      {"override_redirect", true}});
    // The popup is absent from the window manager's list, so only the hit test sees it, and the
    // mismatch is reported as ambiguous.
    EXPECT_EQ(f.failureOf({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}}).code(),
              "WINDOW_AMBIGUOUS");
    EXPECT_EQ(f.rejections.back().stage, InputRejection::Stage::axHitMismatch);
}

TEST(X11InputTest, SelectActivatesTheApplicationRestoresAndRaisesTheWindowAndTheCatalogAgrees) {
    InputFixture f;
    runtime::BlockingPool pool{1};
    auto listing = std::make_shared<X11WindowListing>(f.connection);
    // The listing runs its blocking reads on a one-thread pool; the catalog pairs it with the
    // system's accessibility windows.
    WindowCatalog catalog(X11WindowListing::operation(listing, &pool), f.system.accessibilityWindows(), 1);
    f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    f.client.open("b", "Beta", 300, 200, 400, 300, "#00ff00");
    ASSERT_TRUE(f.client.request({{"cmd", "minimize"}, {"name", "a"}})["settled"].get<bool>());
    // The minimization is confirmed through the same queries the selection will use.
    ASSERT_TRUE(f.system.queries->minimized(AccessibilityElement{f.client.geometry("a")["window"].get<std::uint32_t>()}));
    // Another application in front: the selection has to bring Alpha's application forward.
    quillon::testing::X11TestClient other(f.desktop.display());
    other.open("o", "Other", 150, 150, 500, 400, "#0000ff");
    // Other must be active before the selection, or bringing Alpha forward would not be tested.
    ASSERT_TRUE(other.request({{"cmd", "wait_active"}, {"name", "o"}})["settled"].get<bool>());

    const auto entries = testsupport::await(f.io, catalog.refresh());
    const auto alpha = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.title == "Alpha"; });
    ASSERT_NE(alpha, entries.end());
    // The catalog has to report the window as minimized before it is selected.
    EXPECT_TRUE(alpha->minimized);

    // While the window manager brings the window back, its centre may still be covered; the
    // selection waits for that (and reports it), so only what comes after must pass at once.
    f.select(InputTarget::of(*alpha));
    // Rejections recorded while the selection waited for the window to be uncovered are dropped;
    // only those from later commands must be absent.
    f.rejections.clear();
    ASSERT_EQ(f.input.targetWindow(), AccessibilityElement{alpha->window});
    EXPECT_NO_THROW(catalog.markSelected(*alpha, *f.input.targetWindow()));
    EXPECT_FALSE(f.system.queries->minimized(*f.input.targetWindow()));
    // openbox names the active window only once the server tells it that the focus moved, a
    // moment after the selection asked for it; keys are checked against that name.
    ASSERT_TRUE(f.client.request({{"cmd", "wait_active"}, {"name", "a"}})["settled"].get<bool>());
    X11ClientWindows windows(f.connection);
    EXPECT_EQ(windows.activeWindow(), alpha->window);
    // The client list's first entry is checked as the raised window.
    EXPECT_EQ(windows.clientList().value().front(), alpha->window) << "raised above Beta and Other";
    EXPECT_EQ(f.system.stack->frontmostPID(), f.client.pid());

    // The keyboard focus followed, so keys pass their checks.
    EXPECT_EQ(f.system.queries->focusedWindow(f.client.pid()).element, AccessibilityElement{alpha->window});
    EXPECT_NO_THROW(f.execute({{"type", "key"}, {"code", "KeyQ"}, {"action", "down"}}));
    EXPECT_NO_THROW(f.execute({{"type", "key"}, {"code", "KeyQ"}, {"action", "up"}}));
    EXPECT_NO_THROW(f.execute({{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}}));
    // Each rejection is reported as a failure, with its line.
    for (const auto& r : f.rejections) ADD_FAILURE() << r.line();
}

TEST(X11InputTest, ReleasingHeldInputLeavesNoKeyOrButtonDown) {
    InputFixture f;
    const auto window = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    f.select(f.targetOf("a", window, "Alpha"));
    // Keys and buttons are held without any release, so releaseAll has something to undo.
    for (const char* code : {"ShiftLeft", "KeyA", "ControlRight", "ArrowUp"})
        f.execute({{"type", "key"}, {"code", code}, {"action", "down"}});
    for (const char* button : {"left", "right", "x1"})
        f.execute({{"type", "pointer"}, {"action", "down"}, {"button", button}, {"x", 0.5}, {"y", 0.5}});
    // Waits until the posted events have reached the server before the client queries its state.
    ASSERT_TRUE(f.poster().drain(5s));
    EXPECT_EQ(f.client.request({{"cmd", "keymap"}})["pressed"].size(), 4u);
    EXPECT_NE(f.client.request({{"cmd", "pointer"}})["mask"].get<int>() & kAnyButtonMask, 0);

    f.input.releaseAll();
    ASSERT_TRUE(f.poster().drain(5s));
    EXPECT_EQ(f.client.request({{"cmd", "keymap"}})["pressed"], json::array());
    // Shift and Control are checked too, since a held modifier key would show in the pointer's
    // mask.
    EXPECT_EQ(f.client.request({{"cmd", "pointer"}})["mask"].get<int>() & (kAnyButtonMask | kShiftMask | kControlMask),
              0);
}

TEST(X11InputTest, TheWindowReadsFollowTheTreeAndTheFocus) {
    InputFixture f;
    const auto a = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    const auto b = f.client.open("b", "Beta", 700, 120, 300, 200, "#00ff00");
    // Waiting for Beta to become active fixes the focus that the later checks expect.
    ASSERT_TRUE(f.client.request({{"cmd", "wait_active"}, {"name", "b"}})["settled"].get<bool>());
    auto& queries = *f.system.queries;
    const auto frame = f.frameOf("a");

    // Beta, at 700 and beyond, does not overlap Alpha, so Alpha is the topmost window at its own
    // centre.
    const auto hit = queries.elementAt(frame.centre());
    ASSERT_EQ(hit.status, AccessibilityStatus::success);
    EXPECT_EQ(hit.element, AccessibilityElement{a});
    EXPECT_EQ(queries.windowOf(AccessibilityElement{a}).element, AccessibilityElement{a});
    const auto parent = queries.parentOf(AccessibilityElement{a});
    ASSERT_TRUE(parent.element) << "a managed window sits in its frame";
    EXPECT_EQ(queries.windowOf(*parent.element).status, AccessibilityStatus::noValue) << "a frame is no client";
    // A point that no test window covers hits the root window.
    EXPECT_EQ(queries.elementAt({1900, 1000}).element, AccessibilityElement{f.connection->root()});
    EXPECT_EQ(queries.frame(AccessibilityElement{a}), frame);
    EXPECT_EQ(queries.title(AccessibilityElement{b}), "Beta");
    // An id that names no window gives failure, unlike the frame above, which exists but gives
    // noValue.
    EXPECT_EQ(queries.windowOf(AccessibilityElement{0x1FFFFFF}).status, AccessibilityStatus::failure);

    const auto own = queries.windows(f.client.pid());
    ASSERT_TRUE(own.windows);
    // Beta was opened later and is active, so it comes first.
    EXPECT_EQ(*own.windows, (std::vector<AccessibilityElement>{{b}, {a}})) << "front to back";
    // A process with no windows here gets an empty list, not a missing one.
    EXPECT_EQ(queries.windows(1).windows, std::vector<AccessibilityElement>{});

    // The window manager gave the newest window the focus.
    EXPECT_EQ(f.system.stack->frontmostPID(), f.client.pid());
    EXPECT_EQ(queries.focusedWindow(f.client.pid()).element, AccessibilityElement{b});
    EXPECT_EQ(queries.focusedElement(f.client.pid()).element, AccessibilityElement{b});
    EXPECT_EQ(queries.focusedWindow(1).status, AccessibilityStatus::noValue) << "another process has no focus";

    const auto rows = f.system.stack->onScreenWindows();
    ASSERT_TRUE(rows);
    // Two rows, one per client window; the frames the window manager adds are not rows of their
    // own.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].number, b);
    EXPECT_EQ((*rows)[0].ownerPID, f.client.pid());
    EXPECT_EQ((*rows)[0].layer, 0);
    EXPECT_EQ((*rows)[0].alpha, 1.0);
    const auto& bounds = *(*rows)[1].bounds;
    EXPECT_LE(bounds.minY(), frame.minY()) << "the row includes the title bar";
    EXPECT_GE(bounds.maxY(), frame.maxY());
}

// Each read asks what it asked last time along with the question itself; none may answer with
// what held last time once the desktop has changed.
TEST(X11InputTest, TheReadsFollowTheDesktopFromOneCallToTheNext) {
    InputFixture f;
    const auto a = f.client.open("a", "Alpha", 100, 120, 400, 300, "#ff0000");
    auto& stack = *f.system.stack;
    auto& queries = *f.system.queries;
    const auto centre = f.frameOf("a").centre();
    // An ASSERT inside the lambda returns only from the lambda, so the test goes on to the next
    // check.
    const auto check = [&](std::int32_t front, std::uint32_t top, std::size_t count) {
        EXPECT_EQ(stack.frontmostPID(), front);
        EXPECT_EQ(queries.elementAt(centre).element, AccessibilityElement{top});
        const auto rows = stack.onScreenWindows();
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), count);
        EXPECT_EQ(rows->front().number, top);
        EXPECT_TRUE(rows->front().bounds->contains(centre));
    };
    ASSERT_TRUE(f.client.request({{"cmd", "wait_active"}, {"name", "a"}})["settled"].get<bool>());
    // Each check runs twice, so the second read also covers whatever the first call left behind.
    for (int i = 0; i < 2; ++i) check(f.client.pid(), a, 1);

    quillon::testing::X11TestClient other(f.desktop.display());
    // The cover's 200 to 400 square holds Alpha's centre, about 300, 270.
    const auto cover = other.open("cover", "Cover", 200, 200, 200, 200, "#ffffff");
    ASSERT_TRUE(other.request({{"cmd", "wait_active"}, {"name", "cover"}})["settled"].get<bool>());
    for (int i = 0; i < 2; ++i) check(other.pid(), cover, 2);

    // Moved away and with Alpha raised, the cover still counts as a row, so the count stays at 2.
    ASSERT_TRUE(other.request({{"cmd", "move"}, {"name", "cover"}, {"x", 900}, {"y", 600}})["settled"].get<bool>());
    ASSERT_TRUE(f.client.request({{"cmd", "raise"}, {"name", "a"}})["settled"].get<bool>());
    for (int i = 0; i < 2; ++i) check(f.client.pid(), a, 2);

    ASSERT_TRUE(other.request({{"cmd", "close"}, {"name", "cover"}})["settled"].get<bool>());
    ASSERT_TRUE(f.client.request({{"cmd", "close"}, {"name", "a"}})["settled"].get<bool>());
    EXPECT_EQ(queries.elementAt(centre).element, AccessibilityElement{f.connection->root()});
    // With both windows closed, the centre hits the root and no rows are left.
    EXPECT_EQ(stack.onScreenWindows(), std::vector<WindowListRow>{});
}

}  // namespace
}  // namespace quillon::platform
