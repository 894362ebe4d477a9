/*
 * Checks the WindowCatalog built over the X11 window listing. CatalogFixture wires a listing and
 * the input system onto the base fixture's X connection, then creates a catalog that leaves out
 * windows of a given host process id. Each refresh runs to completion on `io`, with the listing's
 * blocking work handed to a one-thread pool. Tests open and alter windows through the test client,
 * refresh, and compare the entries' titles, ids, frames and flags. They also check which windows
 * are left out, and that selection marking compares the input side's window against the listed
 * one.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "X11Fixture.h"
#include "host/core/HostFailure.h"
#include "host/media/WindowCatalog.h"
#include "platform/x11/X11InputSystem.h"
#include "platform/x11/X11WindowListing.h"
#include "support/common/Await.h"

namespace quillon::platform {
namespace {

using testing::X11Fixture;
using Entry = WindowCatalog::Entry;

// Windows of this process id are left out. Because it differs from the test client's pid, the
// client's windows are listed; a catalog given the client's pid lists none of them.
constexpr std::int32_t kHostPID = 1;  // not the test client

struct CatalogFixture : X11Fixture {
    // The initialiser list uses `pool`, `listing` and `input`, which are declared before `catalog`
    // and so are constructed first.
    CatalogFixture()
        : listing(std::make_shared<X11WindowListing>(connection)),
          input(X11InputSystem::create(connection)),
          catalog(X11WindowListing::operation(listing, &pool), input.accessibilityWindows(), kHostPID) {}

    // Runs the catalog's asynchronous refresh on `io` and returns the entries it produced.
    std::vector<Entry> refresh() { return testsupport::await(io, catalog.refresh()); }

    // Returns the first entry with exactly this title, or nothing; titles are distinct in the test
    // that uses it.
    std::optional<Entry> titled(const std::vector<Entry>& entries, const std::string& title) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.title == title; });
        if (found == entries.end()) return std::nullopt;
        return *found;
    }

    asio::io_context io;
    runtime::BlockingPool pool{1};
    std::shared_ptr<X11WindowListing> listing;
    HostInputSelectionSystem input;  // the catalog reads the input side's windows
    WindowCatalog catalog;
};

// Keeps the catalog's own order, so comparisons also check the ordering.
std::vector<std::string> titlesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> titles;
    for (const auto& e : entries) titles.push_back(e.title);
    return titles;
}

TEST(X11WindowCatalogTest, TestWindowsAreListedWithTheirFactsAndKeepTheirIds) {
    CatalogFixture f;
    const auto a = f.client.open("a", "Alpha", 40, 60, 300, 200, "#ff0000");
    f.client.open("b", "Beta 10", 400, 60, 300, 200, "#00ff00");
    f.client.open("c", "Beta 9", 800, 60, 300, 200, "#0000ff");

    const auto first = f.refresh();
    // Digit runs are compared by value: "Beta 9" comes before "Beta 10", though plain text order
    // would put it after.
    EXPECT_EQ(titlesOf(first), (std::vector<std::string>{"Alpha", "Beta 9", "Beta 10"}));
    EXPECT_EQ(f.catalog.trustState(), true) << "Xvfb offers XTEST";
    const auto alpha = f.titled(first, "Alpha");
    ASSERT_TRUE(alpha);
    // The entry keeps the window id the client returned, along with the client's pid and its
    // application class.
    EXPECT_EQ(alpha->window, a);
    EXPECT_EQ(alpha->pid, f.client.pid());
    EXPECT_EQ(alpha->application, "QuillonTest");
    EXPECT_EQ(alpha->frame, f.frameOf("a"));
    EXPECT_EQ(alpha->frame.width, 300);
    EXPECT_FALSE(alpha->minimized);

    // Moving one window and minimising another between refreshes must not change any entry's id.
    ASSERT_TRUE(f.client.request({{"cmd", "move"}, {"name", "a"}, {"x", 90}, {"y", 120}})["settled"].get<bool>());
    ASSERT_TRUE(f.client.request({{"cmd", "minimize"}, {"name", "c"}})["settled"].get<bool>());
    const auto second = f.refresh();
    ASSERT_EQ(second.size(), 3u);
    for (const auto& entry : first) {
        const auto again = f.titled(second, entry.title);
        ASSERT_TRUE(again) << entry.title;
        EXPECT_EQ(again->id, entry.id) << entry.title;
    }
    EXPECT_TRUE(f.titled(second, "Beta 9")->minimized);
    EXPECT_EQ(f.titled(second, "Alpha")->frame, f.frameOf("a"));
    // The frame follows the move and differs from the frame seen before it.
    EXPECT_NE(f.titled(second, "Alpha")->frame, alpha->frame);

    // The input side's window is the listed window itself.
    EXPECT_NO_THROW(f.catalog.markSelected(*f.titled(second, "Alpha"), AccessibilityElement{a}));
    // Marking a selection with the input side's element for a different window throws a
    // HostFailure.
    EXPECT_THROW(
        f.catalog.markSelected(*f.titled(second, "Alpha"), AccessibilityElement{f.titled(second, "Beta 10")->window}),
        HostFailure);

    f.client.request({{"cmd", "close"}, {"name", "a"}});
    EXPECT_EQ(titlesOf(f.refresh()), (std::vector<std::string>{"Beta 9", "Beta 10"}));
    // Looking up a closed window's old id must throw WINDOW_NOT_FOUND; ADD_FAILURE catches the
    // case where nothing was thrown.
    try {
        f.catalog.entry(alpha->id);
        ADD_FAILURE();
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), "WINDOW_NOT_FOUND");
    }
}

// One window to open with deliberately bad facts, and whether, and under which title, the catalog
// lists it.
struct BadWindowCase {
    const char* name;
    nlohmann::json open;                     // fields of the open request
    std::vector<nlohmann::json> afterwards;  // set_property / delete_property requests
    std::optional<std::string> listedAs;     // the title it is listed under, if at all
};

TEST(X11WindowCatalogTest, WindowsWithMissingOrMalformedFactsAreLeftOut) {
    CatalogFixture f;
    // Expected title for the Latin-1 fallback case, written as UTF-8 bytes.
    const std::string cafe = "Caf\xC3\xA9";
    const BadWindowCase cases[] = {
        {"ordinary", {{"title", "Ordinary"}}, {}, "Ordinary"},
        {"dock", {{"title", "Dock"}, {"type", "DOCK"}}, {}, std::nullopt},
        {"no pid", {{"title", "No pid"}, {"pid", nullptr}}, {}, std::nullopt},
        {"pid 0", {{"title", "Pid zero"}, {"pid", 0}}, {}, std::nullopt},
        {"pid as text",
         {{"title", "Pid text"}, {"pid", nullptr}},
         {{{"cmd", "set_property"}, {"property", "_NET_WM_PID"}, {"type", "STRING"}, {"format", 8}, {"hex", "3432"}}},
         std::nullopt},
        {"pid in 16 bits",
         {{"title", "Pid 16"}, {"pid", nullptr}},
         {{{"cmd", "set_property"},
           {"property", "_NET_WM_PID"},
           {"type", "CARDINAL"},
           {"format", 16},
           {"values", {42}}}},
         std::nullopt},
        {"no class", {{"title", "No class"}, {"class", nullptr}}, {}, std::nullopt},
        {"blank title", {{"title", " \t "}}, {}, std::nullopt},
        {"no title", nlohmann::json::object(), {}, std::nullopt},
        // _NET_WM_NAME that is not UTF-8 gives way to a Latin-1 WM_NAME.
        {"invalid UTF-8, Latin-1 fallback",
         {{"title_hex", "436166c3"}},
         {{{"cmd", "set_property"}, {"property", "WM_NAME"}, {"type", "STRING"}, {"format", 8}, {"hex", "436166e9"}}},
         cafe},
        {"invalid UTF-8 only", {{"title_hex", "ff41fe"}}, {}, std::nullopt},
        {"title of the wrong type", {{"title_hex", "4e616d65"}, {"title_type", "CARDINAL"}}, {}, std::nullopt},
    };
    // Windows are 120 wide and placed 130 apart, so none overlaps another.
    int x = 0;
    for (const auto& c : cases) {
        nlohmann::json open = {{"cmd", "open"}, {"name", c.name}, {"x", x}, {"y", 40}, {"width", 120}, {"height", 90}};
        // The case's fields replace the defaults, so each case differs from an ordinary window
        // only in what it sets.
        open.update(c.open);
        f.client.request(open);
        // Each request is taken by copy and aimed at this case's window by name, leaving the
        // case's own JSON unchanged.
        for (auto request : c.afterwards) {
            request["name"] = c.name;
            f.client.request(request);
        }
        x += 130;
    }
    const auto entries = f.refresh();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.listedAs) expected.push_back(*c.listedAs);
    }
    // Both lists are sorted because this test checks which windows are left out, not their order.
    std::sort(expected.begin(), expected.end());
    auto titles = titlesOf(entries);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, expected);

    // The host's own windows are never offered.
    WindowCatalog sameDesktop(X11WindowListing::operation(f.listing, &f.pool),
                              f.input.accessibilityWindows(), f.client.pid());
    EXPECT_TRUE(testsupport::await(f.io, sameDesktop.refresh()).empty());
}

TEST(X11WindowCatalogTest, TwoWindowsOfOneApplicationWithTheSameTitleAndFrameAreAmbiguous) {
    CatalogFixture f;
    // The two windows share application, title and frame, so they cannot be told apart and both
    // are left out, while the distinct window stays listed.
    f.client.open("one", "Twin", 100, 100, 300, 200, "#ff0000");
    f.client.open("two", "Twin", 100, 100, 300, 200, "#00ff00");
    f.client.open("other", "Single", 600, 100, 300, 200, "#0000ff");
    ASSERT_EQ(f.frameOf("one"), f.frameOf("two"));
    EXPECT_EQ(titlesOf(f.refresh()), (std::vector<std::string>{"Single"}));
}

}  // namespace
}  // namespace quillon::platform
