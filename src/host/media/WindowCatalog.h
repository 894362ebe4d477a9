#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/AccessibilityElement.h"
#include "host/core/DisplayRect.h"
#include "host/media/AccessibilityWindows.h"
#include "host/media/ShareableWindow.h"
#include "runtime/Asio.h"

namespace quillon {

// Decides which windows the viewer may pick, and under which ids. It lists the shareable
// windows, drops those that cannot be offered, pairs every remaining window with exactly one
// accessibility window of its application when the host is trusted, and keeps each window's
// text id from one listing to the next while the window stays recognisably the same.
//
// Lives on the main executor and is not thread-safe; refresh() suspends only while the
// listing runs, and its owner fences listings in flight through advanceRefreshRevision().
class WindowCatalog {
public:
    // One offered window: a plain value.
    struct Entry {
        // The window server's number of a listed window (the X11 window id); capture and
        // the input checks identify the window by it.
        using WindowNumber = std::uint32_t;

        std::string id;           // stable across listings while the window stays the same
        WindowNumber window = 0;  // the captured window
        std::string title;        // exactly as reported, not trimmed
        std::string application;  // the owning application's name
        std::int32_t pid = 0;     // the owning application's process id
        DisplayRect frame;        // global display coordinates when the entry was built
        bool minimized = false;   // not on screen

        bool operator==(const Entry&) const = default;
    };

    // The desktop's window list; may throw, and the error is handed on unchanged.
    using Listing = std::function<runtime::Awaitable<std::vector<ShareableWindow>>()>;

    // `hostPID` is this process: its own windows are never offered.
    WindowCatalog(Listing windows, AccessibilityWindows accessibility, std::int32_t hostPID);

    // Lists the windows afresh and yields the offered ones sorted by title. Throws the
    // listing's error, or HostFailure "OPERATION_CANCELLED" when the revision advanced or the
    // calling task was cancelled while the listing ran; either way nothing changes.
    runtime::Awaitable<std::vector<Entry>> refresh();

    // Confirms that `element`, the accessibility window the input layer chose, is the one this
    // catalog paired with the entry's window, and records it as the window's marker. Throws
    // HostFailure "WINDOW_NOT_FOUND".
    void markSelected(const Entry& entry, AccessibilityElement element);

    // The entry of the last completed listing with this id; throws HostFailure
    // "WINDOW_NOT_FOUND".
    Entry entry(const std::string& id) const;

    // A window's accessibility frame.
    std::optional<DisplayRect> axFrame(AccessibilityElement element) const;

    // The one accessibility window, among windows with these titles and frames, that fits a
    // listed window's title and frame: the only geometric match with an equal title, else the
    // only geometric match.
    static std::optional<std::size_t> matchIndex(const std::vector<std::optional<std::string>>& titles,
                                                 const std::vector<std::optional<DisplayRect>>& frames,
                                                 const std::string& title, const DisplayRect& frame);

    // `a` (the accessibility side) has an area and lies within 2 points of `b` on each of
    // minX, minY, width and height.
    static bool geometryMatches(const DisplayRect& a, const DisplayRect& b);

    // The element, when it occurs exactly once among `candidates` (which include it).
    static std::optional<AccessibilityElement> uniqueMarker(
        std::optional<AccessibilityElement> element,
        const std::vector<std::optional<AccessibilityElement>>& candidates);

    // The owner advances the revision whenever listings in flight must no longer count.
    std::uint64_t refreshRevision() const noexcept { return refreshRevision_; }
    void advanceRefreshRevision() noexcept { ++refreshRevision_; }

    const std::map<std::string, Entry>& entries() const noexcept { return entries_; }
    std::optional<bool> trustState() const noexcept { return trustState_; }

private:
    struct Known {
        std::string id;
        std::int32_t pid = 0;
        std::optional<AccessibilityElement> element;  // the marker
    };
    struct Candidate {
        const ShareableWindow* window = nullptr;
        std::optional<AccessibilityElement> element;
    };
    using WindowCache = std::map<std::int32_t, std::vector<AccessibilityElement>>;

    std::optional<AccessibilityElement> uniqueElement(std::int32_t pid, const std::string& title,
                                                      const DisplayRect& frame, WindowCache& cache) const;
    bool matchesSelectedElement(AccessibilityElement element, std::int32_t pid) const;
    std::vector<Candidate> candidates(const std::vector<ShareableWindow>& windows, bool trusted) const;

    std::map<Entry::WindowNumber, Known> known_;
    std::optional<bool> trustState_;
    std::map<std::string, Entry> entries_;
    std::uint64_t refreshRevision_ = 0;
    Listing windows_;
    AccessibilityWindows accessibility_;
    std::int32_t hostPID_;
};

}  // namespace quillon
