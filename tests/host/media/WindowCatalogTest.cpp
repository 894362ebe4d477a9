/*
 * Exercises WindowCatalog against a fake desktop. refresh lists the desktop's windows and drops
 * those that cannot be offered. It gives each window a UUID id that is kept while its window
 * number and process stay. When accessibility is trusted, it pairs each window with an
 * accessibility element by geometry and title. The static helpers geometryMatches, matchIndex and
 * uniqueMarker are tested alone, then refresh, markSelected and entry are tested through the
 * fixture. A refresh that is overtaken by a newer revision, or whose caller is cancelled, fails
 * with OPERATION_CANCELLED and leaves the last listing unchanged. CapturedLog checks the
 * diagnostic lines refresh writes.
 */
#include "host/media/WindowCatalog.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"
#include "runtime/Log.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/media/FakeWindowDesktop.h"

namespace quillon {
namespace {

using testing::FakeWindowDesktop;
using Entry = WindowCatalog::Entry;

// The catalog is given this as its own process id, so windows owned by it are left out.
constexpr std::int32_t kHostPID = 4242;
// The listed geometry most windows use.
const DisplayRect kFrame{100, 50, 640, 480};

AccessibilityElement ax(std::uint64_t handle) { return AccessibilityElement{handle}; }

struct CatalogFixture {
    // desktop is declared before catalog, so it is constructed first and its listing and
    // accessibility views exist when the catalog takes them.
    CatalogFixture() : catalog(desktop.listing(), desktop.accessibility(), kHostPID) {}

    std::vector<Entry> refresh() { return testsupport::await(io, catalog.refresh()); }

    // The ids of the last listing by window number.
    std::map<std::uint32_t, std::string> idsByWindow() const {
        std::map<std::uint32_t, std::string> ids;
        // Keyed by window number, so a repeated number would keep only the last id; the tests keep
        // window numbers unique.
        for (const auto& [id, entry] : catalog.entries()) ids[entry.window] = id;
        return ids;
    }

    // Runs call, checks that it throws a HostFailure with code and returns its detail text; a call
    // that does not throw records a failure and yields an empty string.
    std::string failureDetail(const std::function<void()>& call, const std::string& code) {
        try {
            call();
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.code(), code);
            return failure.diagnosticDetail();
        }
        ADD_FAILURE() << "no failure";
        return {};
    }

    asio::io_context io;
    FakeWindowDesktop desktop;
    WindowCatalog catalog;
};

std::vector<std::string> titlesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> titles;
    for (const auto& e : entries) titles.push_back(e.title);
    return titles;
}

// --- static helpers ------------------------------------------------------------------------------

struct GeometryCase {
    const char* name;
    DisplayRect accessibility;
    DisplayRect listed;
    bool matches;
};

TEST(WindowCatalogTest, GeometryMatchesWithinTwoPointsOnEveryCoordinate) {
    // The tolerance is inclusive: 2.0 off on every coordinate matches, while 2.01 on any one does
    // not. A zero accessibility width or height never matches, even when within tolerance, and a
    // NaN coordinate fails too.
    const GeometryCase cases[] = {
        {"equal", {10, 20, 300, 200}, {10, 20, 300, 200}, true},
        {"exactly 2.0 everywhere", {12, 22, 302, 202}, {10, 20, 300, 200}, true},
        {"2.01 on x", {12.01, 20, 300, 200}, {10, 20, 300, 200}, false},
        {"2.01 on height", {10, 20, 300, 197.99}, {10, 20, 300, 200}, false},
        {"zero width on the accessibility side", {10, 20, 0, 200}, {10, 21, 1, 200}, false},
        {"zero height on the accessibility side", {10, 20, 300, 0}, {10, 20, 300, 1}, false},
        {"not a number", {std::nan(""), 20, 300, 200}, {10, 20, 300, 200}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowCatalog::geometryMatches(c.accessibility, c.listed), c.matches) << c.name;
    }
}

struct MatchCase {
    const char* name;
    std::vector<std::optional<std::string>> titles;
    std::vector<std::optional<DisplayRect>> frames;
    std::optional<std::size_t> expected;
};

TEST(WindowCatalogTest, MatchIndexPrefersTheOneTitledGeometricMatchElseTheOnlyGeometricOne) {
    // near is 1 point off kFrame on each coordinate, so both count as geometric matches.
    const DisplayRect other{900, 900, 100, 100};
    const DisplayRect near{101, 51, 641, 479};
    // Expected results: the single geometric match titled as wanted, else the only geometric match
    // whatever its title; two titled matches, two untitled ones or none give nullopt.
    const MatchCase cases[] = {
        {"one geometric match, other title", {"Else", "Doc"}, {kFrame, other}, 0},
        {"two geometric, one titled", {"Else", "Doc"}, {kFrame, near}, 1},
        {"two geometric, both titled", {"Doc", "Doc"}, {kFrame, near}, std::nullopt},
        {"two geometric, none titled", {"A", std::nullopt}, {kFrame, near}, std::nullopt},
        {"titled but elsewhere", {"Doc"}, {other}, std::nullopt},
        {"no frame", {"Doc"}, {std::nullopt}, std::nullopt},
        {"nothing", {}, {}, std::nullopt},
        // Canonical equivalence: a precomposed é equals e + combining acute.
        {"canonically equal title", {"Caf\xC3\xA9", "Other"}, {kFrame, near}, 0},
        {"title differs in case", {"doc", "Other"}, {kFrame, near}, std::nullopt},
        {"title differs by a space", {"Doc ", "Other"}, {kFrame, near}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The wanted title is Doc in every case but the canonical one, whose decomposed spelling
        // must still match the precomposed title at index 0.
        const std::string title = std::string(c.name) == "canonically equal title" ? "Cafe\xCC\x81" : "Doc";
        EXPECT_EQ(WindowCatalog::matchIndex(c.titles, c.frames, title, kFrame), c.expected) << c.name;
    }
}

TEST(WindowCatalogTest, AMarkerIsAnElementNoOtherCandidateShares) {
    // An element shared with another candidate, or an absent one, gives no marker; a nullopt among
    // the others does not count as sharing.
    EXPECT_EQ(WindowCatalog::uniqueMarker(ax(1), {ax(1), ax(2), std::nullopt}), ax(1));
    EXPECT_EQ(WindowCatalog::uniqueMarker(ax(1), {ax(1), ax(1)}), std::nullopt);
    EXPECT_EQ(WindowCatalog::uniqueMarker(std::nullopt, {std::nullopt}), std::nullopt);
}

// --- listing and filtering ------------------------------------------------------------------------

TEST(WindowCatalogTest, OnlyOfferableWindowsAreListed) {
    CatalogFixture f;
    auto& w = f.desktop.windows;
    w.push_back(FakeWindowDesktop::window(1, 10, "Kept", kFrame));
    w.push_back(FakeWindowDesktop::window(2, kHostPID, "Host's own", kFrame));
    auto noBundle = FakeWindowDesktop::window(3, 10, "No bundle", kFrame);
    noBundle.owningApplication->bundleIdentifier.clear();
    w.push_back(noBundle);
    auto noApp = FakeWindowDesktop::window(4, 10, "No application", kFrame);
    noApp.owningApplication.reset();
    w.push_back(noApp);
    auto panel = FakeWindowDesktop::window(5, 10, "Panel", kFrame);
    panel.windowLayer = 3;
    w.push_back(panel);
    auto untitled = FakeWindowDesktop::window(6, 10, "", kFrame);
    untitled.title.reset();
    w.push_back(untitled);
    w.push_back(FakeWindowDesktop::window(7, 10, "", kFrame));
    w.push_back(FakeWindowDesktop::window(8, 10, " \t\xE3\x80\x80\xC2\xA0 ", kFrame));  // spaces, tab, U+3000, NBSP
    w.push_back(FakeWindowDesktop::window(9, 10, "  Padded\t", kFrame));
    w.push_back(FakeWindowDesktop::window(10, 10, "\n", kFrame));  // a line break is content
    w.push_back(FakeWindowDesktop::window(11, 10, "Flat", DisplayRect{0, 0, 300, 0}));
    w.push_back(FakeWindowDesktop::window(12, 10, "Thin", DisplayRect{0, 0, 0, 300}));
    auto hidden = FakeWindowDesktop::window(13, 10, "Minimised", kFrame);
    hidden.onScreen = false;
    w.push_back(hidden);

    // Of the thirteen windows only 1, 9, 10 and 13 are kept. The host's own process, a missing
    // application or bundle id, layer 3, absent, empty or all-space titles, and a zero width or
    // height are dropped. An off-screen window stays and is marked minimized.
    const auto entries = f.refresh();
    std::map<std::uint32_t, Entry> byWindow;
    for (const auto& e : entries) byWindow[e.window] = e;
    std::set<std::uint32_t> listed;
    for (const auto& [window, entry] : byWindow) listed.insert(window);
    EXPECT_EQ(listed, (std::set<std::uint32_t>{1, 9, 10, 13}));
    ASSERT_EQ(byWindow.size(), 4u);
    EXPECT_EQ(byWindow[9].title, "  Padded\t");
    EXPECT_TRUE(byWindow[13].minimized);
    EXPECT_FALSE(byWindow[1].minimized);
    EXPECT_EQ(byWindow[1].pid, 10);
    EXPECT_EQ(byWindow[1].application, "App");
    EXPECT_EQ(byWindow[1].frame, kFrame);
    EXPECT_EQ(f.desktop.accessibilityReads(), 0) << "no accessibility call when not trusted";
}

TEST(WindowCatalogTest, IdsAreUUIDsStableWhileTheWindowAndItsProcessStay) {
    CatalogFixture f;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "A", kFrame), FakeWindowDesktop::window(2, 11, "B", kFrame)};
    f.refresh();
    const auto first = f.idsByWindow();
    // Ids must be uppercase hexadecimal UUIDs in 8-4-4-4-12 groups.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (const auto& [window, id] : first) EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_NE(first.at(1), first.at(2));

    // Moved and retitled, same process: same id.
    f.desktop.windows[0].frame = DisplayRect{5, 5, 200, 100};
    f.desktop.windows[0].title = "A renamed";
    f.refresh();
    EXPECT_EQ(f.idsByWindow(), first);

    // Another process under the same window number: a new id.
    f.desktop.windows[1].owningApplication->pid = 12;
    f.refresh();
    // Window 1 is untouched, so it keeps its id while window 2's id changes.
    EXPECT_EQ(f.idsByWindow().at(1), first.at(1));
    EXPECT_NE(f.idsByWindow().at(2), first.at(2));

    // A window missing from one listing comes back under a new id.
    const auto before = f.idsByWindow();
    const auto b = f.desktop.windows[1];
    // The pop removes window 2, so the next refresh forgets its id before it returns.
    f.desktop.windows.pop_back();
    f.refresh();
    f.desktop.windows.push_back(b);
    f.refresh();
    EXPECT_EQ(f.idsByWindow().at(1), before.at(1));
    EXPECT_NE(f.idsByWindow().at(2), before.at(2));
}

TEST(WindowCatalogTest, AChangeOfTrustGivesEveryWindowANewId) {
    CatalogFixture f;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "A", kFrame)};
    // The accessibility list exists from the start but only counts once trusted. A switch of trust
    // in either direction issues new ids, while a second refresh under the same trust keeps them.
    f.desktop.setApplicationWindows(10, {{ax(100), "A", kFrame}});
    f.refresh();
    EXPECT_EQ(f.catalog.trustState(), false);
    const auto untrusted = f.idsByWindow();

    f.desktop.trusted = true;
    f.refresh();
    EXPECT_EQ(f.catalog.trustState(), true);
    const auto trusted = f.idsByWindow();
    EXPECT_NE(trusted.at(1), untrusted.at(1));
    f.refresh();
    EXPECT_EQ(f.idsByWindow(), trusted);

    f.desktop.trusted = false;
    f.refresh();
    EXPECT_NE(f.idsByWindow().at(1), trusted.at(1));
}

TEST(WindowCatalogTest, EntriesSortByTitleWithNumbersComparedAsNumbers) {
    CatalogFixture f;
    f.desktop.windows = {
        FakeWindowDesktop::window(1, 10, "Window 10", kFrame), FakeWindowDesktop::window(2, 10, "window 2", kFrame),
        FakeWindowDesktop::window(3, 10, "Alpha", kFrame), FakeWindowDesktop::window(4, 10, "Window 9", kFrame)};
    // Digit runs compare as numbers, so 9 sorts before 10, and case does not decide the order of
    // window 2 and Window 9.
    EXPECT_EQ(titlesOf(f.refresh()), (std::vector<std::string>{"Alpha", "window 2", "Window 9", "Window 10"}));
}

// --- pairing with the accessibility side ---------------------------------------------------------------

TEST(WindowCatalogTest, TrustedWindowsArePairedByGeometryAndTitleOrLeftOut) {
    CatalogFixture f;
    f.desktop.trusted = true;
    const DisplayRect second{700, 50, 640, 480};
    f.desktop.windows = {
        FakeWindowDesktop::window(1, 10, "Same", kFrame),     // two AX windows, same frame and title
        FakeWindowDesktop::window(2, 20, "Mine", kFrame),     // same frame, told apart by title
        FakeWindowDesktop::window(3, 30, "Listed", second),   // one geometric match, another title
        FakeWindowDesktop::window(4, 40, "Nowhere", kFrame),  // the application's list is unreadable
    };
    // Both of pid 10's elements are titled Same and lie within tolerance, so no single match
    // exists and window 1 is left out.
    f.desktop.setApplicationWindows(10, {{ax(11), "Same", kFrame}, {ax(12), "Same", DisplayRect{101, 51, 640, 480}}});
    f.desktop.setApplicationWindows(20, {{ax(21), "Theirs", kFrame}, {ax(22), "Mine", kFrame}});
    // Only ax(31) lies near second, so window 3 pairs with it despite the other title.
    f.desktop.setApplicationWindows(30, {{ax(31), "AX title", second}, {ax(32), "Listed", kFrame}});
    // pid 40's list read returns an error code and no windows, so window 4 is left out.
    f.desktop.applicationWindows[40] = AccessibilityWindows::WindowList{-25204, std::nullopt};

    runtime::log::CapturedLog log;
    const auto entries = f.refresh();
    std::set<std::uint32_t> listed;
    for (const auto& e : entries) listed.insert(e.window);
    // Trusted windows for which no element is matched are not listed.
    EXPECT_EQ(listed, (std::set<std::uint32_t>{2, 3}));

    const auto lines = log.lines("WindowCatalog");
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(
        has("uniqueElement pid=10 axWindows=2 titled=2 frame=100,50 640x480 axFrames=100,50 640x480 / "
            "101,51 640x480"));
    EXPECT_TRUE(has("uniqueElement pid=40 axWindowsAttribute=-25204"));
    EXPECT_TRUE(
        has("refresh window=2 pid=20 app=App onScreen=true axElement=true marker=true previous=none "
            "preserved=false"));
    EXPECT_TRUE(has("refresh done trusted=true windows=4 candidates=2 entries=2"));

    // The paired elements are the markers markSelected accepts.
    const auto mine = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.window == 2; });
    // ax(22) was recorded as window 2's marker, so markSelected accepts it.
    EXPECT_NO_THROW(f.catalog.markSelected(*mine, ax(22)));
}

TEST(WindowCatalogTest, EachApplicationsWindowListIsReadOnceAListingAndFailuresAreNotKept) {
    CatalogFixture f;
    f.desktop.trusted = true;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "One", kFrame),
                         FakeWindowDesktop::window(2, 10, "Two", DisplayRect{0, 600, 300, 200}),
                         FakeWindowDesktop::window(3, 20, "Three", kFrame),
                         FakeWindowDesktop::window(4, 20, "Four", DisplayRect{0, 600, 300, 200})};
    // pid 10's single list read serves both of its windows.
    f.desktop.setApplicationWindows(10, {{ax(1), "One", kFrame}, {ax(2), "Two", DisplayRect{0, 600, 300, 200}}});
    // pid 20's list cannot be read: both of its windows try.
    EXPECT_EQ(f.refresh().size(), 2u);
    EXPECT_EQ(f.desktop.windowListReads[10], 1);
    // A failed read is not kept: pid 20 is read once per window, and the next refresh reads pid 10
    // again.
    EXPECT_EQ(f.desktop.windowListReads[20], 2);
    f.refresh();
    EXPECT_EQ(f.desktop.windowListReads[10], 2);
}

TEST(WindowCatalogTest, WindowsSharingOneAccessibilityWindowAreListedWithoutAMarker) {
    CatalogFixture f;
    f.desktop.trusted = true;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "Doc", kFrame),
                         FakeWindowDesktop::window(2, 10, "Doc", DisplayRect{101, 50, 640, 480})};
    // One element matches both windows (x 100 and 101 are within tolerance), so neither gets a
    // unique marker, yet both are listed.
    f.desktop.setApplicationWindows(10, {{ax(5), "Doc", kFrame}});
    runtime::log::CapturedLog log;
    const auto entries = f.refresh();
    ASSERT_EQ(entries.size(), 2u);
    const auto lines = log.lines("WindowCatalog");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "refresh window=1 pid=10 app=App onScreen=true axElement=true marker=false previous=none "
                        "preserved=false"),
              lines.end());

    // Ids survive while both stay without a marker...
    const auto ids = f.idsByWindow();
    f.refresh();
    EXPECT_EQ(f.idsByWindow(), ids);
    for (const auto& e : entries) {
        // Without a marker, markSelected refuses each entry with the same detail as for an
        // untrusted listing.
        EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(e, ax(5)); }, "WINDOW_NOT_FOUND"),
                  "一覧の窓と選択した窓が一致しません。");
    }

    // ...and not once they gain one each.
    f.desktop.windows[1].frame = DisplayRect{0, 700, 300, 200};
    // Window 2 moves off kFrame and ax(6) is added at its new frame, so each window gains its own
    // element, and gaining a marker changes the ids.
    f.desktop.setApplicationWindows(10, {{ax(5), "Doc", kFrame}, {ax(6), "Doc", DisplayRect{0, 700, 300, 200}}});
    f.refresh();
    EXPECT_NE(f.idsByWindow().at(1), ids.at(1));
    EXPECT_NE(f.idsByWindow().at(2), ids.at(2));
}

TEST(WindowCatalogTest, MarkSelectedConfirmsThePairedElementAndRefusesEveryOther) {
    CatalogFixture f;
    f.desktop.trusted = true;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "Doc", kFrame)};
    // ax(8) is in the application's list, but its frame is far from kFrame.
    f.desktop.setApplicationWindows(10, {{ax(7), "Doc", kFrame}, {ax(8), "Other", DisplayRect{0, 0, 50, 50}}});
    const Entry entry = f.refresh().at(0);

    // The detail given for every refusal of an entry that had a marker.
    const std::string lost = "選んだ窓の寿命を確認できませんでした。";
    Entry otherId = entry;
    otherId.id = "not-the-id";
    Entry otherWindow = entry;
    otherWindow.window = 99;
    // A changed id or window number is refused as well.
    EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(otherId, ax(7)); }, "WINDOW_NOT_FOUND"), lost);
    EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(otherWindow, ax(7)); }, "WINDOW_NOT_FOUND"), lost);
    EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(entry, ax(9)); }, "WINDOW_NOT_FOUND"), lost)
        << "not among the application's windows";
    EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(entry, ax(8)); }, "WINDOW_NOT_FOUND"), lost)
        << "geometry outside the tolerance";
    // The element's frame is read at the time of the call: with it removed the check fails, and
    // once it is restored it passes.
    f.desktop.frames.erase(ax(7));
    EXPECT_EQ(f.failureDetail([&] { f.catalog.markSelected(entry, ax(7)); }, "WINDOW_NOT_FOUND"), lost) << "no frame";
    f.desktop.frames[ax(7)] = kFrame;
    EXPECT_NO_THROW(f.catalog.markSelected(entry, ax(7)));

    // Not trusted: no marker was recorded.
    CatalogFixture g;
    g.desktop.windows = {FakeWindowDesktop::window(1, 10, "Doc", kFrame)};
    g.desktop.setApplicationWindows(10, {{ax(7), "Doc", kFrame}});
    const Entry untrusted = g.refresh().at(0);
    EXPECT_EQ(g.failureDetail([&] { g.catalog.markSelected(untrusted, ax(7)); }, "WINDOW_NOT_FOUND"),
              "一覧の窓と選択した窓が一致しません。");
}

// --- failures and the revision fence -----------------------------------------------------------------

TEST(WindowCatalogTest, EntryLooksUpTheLastListing) {
    CatalogFixture f;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "A", kFrame)};
    const auto entries = f.refresh();
    // entry looks the id up in the last listing, and an unknown id throws WINDOW_NOT_FOUND.
    EXPECT_EQ(f.catalog.entry(entries[0].id), entries[0]);
    EXPECT_EQ(f.failureDetail([&] { f.catalog.entry("missing"); }, "WINDOW_NOT_FOUND"),
              "選んだウィンドウが見つかりません。");
}

TEST(WindowCatalogTest, AnOvertakenOrFailedListingChangesNothing) {
    CatalogFixture f;
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "A", kFrame)};
    const auto entries = f.refresh();
    f.desktop.windows.clear();

    // Advancing the revision while the listing runs makes this refresh stale. It fails, and the
    // old entry remains although the desktop is now empty.
    f.desktop.duringListing = [&] { f.catalog.advanceRefreshRevision(); };
    EXPECT_EQ(f.failureDetail([&] { f.refresh(); }, "OPERATION_CANCELLED"), "古い窓一覧の取得は中断されました。");
    EXPECT_EQ(f.catalog.entry(entries[0].id), entries[0]);

    f.desktop.duringListing = nullptr;
    // A listing error is rethrown as is and also leaves the previous single entry.
    f.desktop.listingError = std::make_exception_ptr(std::runtime_error("window list unreadable"));
    EXPECT_THROW(f.refresh(), std::runtime_error);
    EXPECT_EQ(f.catalog.entries().size(), 1u);

    // A cancelled calling task counts as overtaken too.
    f.desktop.listingError = nullptr;
    // task is default-constructed first so the callback can refer to it; cancel then runs while
    // the listing is in progress.
    runtime::Task<std::vector<Entry>> task;
    f.desktop.duringListing = [&] { task.cancel(); };
    task = runtime::Task<std::vector<Entry>>::spawn(f.io.get_executor(), f.catalog.refresh());
    EXPECT_EQ(f.failureDetail([&] { testsupport::await(f.io, task.value()); }, "OPERATION_CANCELLED"),
              "古い窓一覧の取得は中断されました。");
    EXPECT_EQ(f.catalog.entries().size(), 1u);
}

TEST(WindowCatalogTest, TheNoMatchLineWritesEveryCoordinateEvenWhenNotFinite) {
    CatalogFixture f;
    f.desktop.trusted = true;
    // The log writes each coordinate with its fraction dropped toward zero: -0.5 as 0, 10.9 as 10,
    // and 1e30 written out in full.
    f.desktop.windows = {FakeWindowDesktop::window(1, 10, "Doc", DisplayRect{-0.5, 1e30, 10.9, 20.2})};
    // The elements cover an absent title, a NaN coordinate, a missing frame written as nil, and
    // -7.9 written as -7. None matches, so the listing is empty.
    f.desktop.setApplicationWindows(10, {{ax(1), std::nullopt, DisplayRect{std::nan(""), 0, 5, 5}},
                                         {ax(2), "x", std::nullopt},
                                         {ax(3), "x", DisplayRect{1, 2, 3, 4}},
                                         {ax(4), "x", DisplayRect{-7.9, 2, 3, 4}},
                                         {ax(5), "x", DisplayRect{0, 0, 1, 1}}});
    runtime::log::CapturedLog log;
    EXPECT_TRUE(f.refresh().empty());
    const auto lines = log.lines("WindowCatalog");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "uniqueElement pid=10 axWindows=5 titled=0 frame=0,1000000000000000019884624838656 10x20 "
                        "axFrames=nan,0 5x5 / nil / 1,2 3x4 / -7,2 3x4"),
              lines.end())
        << (lines.empty() ? "" : lines[0]);
}

}  // namespace
}  // namespace quillon
