/*
 * Builds the list of windows the viewer may pick and gives each a string id that survives
 * refreshes, then checks a picked window against its accessibility element. refresh() awaits the
 * listing, gives up when the task was cancelled or refreshRevision_ moved meanwhile, and filters
 * the windows; when accessibility is trusted, each kept window must resolve to one accessibility
 * window of its process. An id is carried over from known_ when window number, pid and, under
 * trust, the unique marker all agree; otherwise a fresh UUID is made. markSelected() later checks
 * an entry against known_ and the live accessibility list before recording the element.
 */
#include "host/media/WindowCatalog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "host/core/HostFailure.h"
#include "host/media/TitleCollation.h"
#include "runtime/Log.h"
#include "runtime/Task.h"
#include "runtime/Text.h"

namespace quillon {

namespace {

// Origins and sides may differ by up to 2 points, inclusive: 100 against 102 matches, 100 against
// 102.5 does not.
constexpr double kTolerance = 2.0;
constexpr const char* kLostWindow = "選んだ窓の寿命を確認できませんでした。";

std::shared_ptr<spdlog::logger> logger() { return runtime::log::get("WindowCatalog"); }

// Standardised sides: a rectangle given with a negative width spans the other way.
double widthOf(const DisplayRect& r) { return std::fabs(r.width); }
double heightOf(const DisplayRect& r) { return std::fabs(r.height); }

bool within(double a, double b) { return std::fabs(a - b) <= kTolerance; }

// A coordinate of the no-match line: truncated toward zero; a value too large for an integer
// is still written in full, and one that is not finite by name, so the line always goes out.
std::string truncated(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Adding 0.0 turns the negative zero that trunc(-0.4) gives into plain zero, so the line shows
    // 0 and not -0.
    return fmt::format("{:.0f}", std::trunc(value) + 0.0);
}

std::string frameText(const DisplayRect& r) {
    // Written as "x,y WxH"; the sides are taken by length, so a width of -300.9 prints as 300.
    return truncated(r.minX()) + "," + truncated(r.minY()) + " " + truncated(widthOf(r)) + "x" + truncated(heightOf(r));
}

std::string newID() {
    // A random UUID in upper case; each call makes a new one.
    std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return id;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

WindowCatalog::WindowCatalog(Listing windows, AccessibilityWindows accessibility, std::int32_t hostPID)
    : windows_(std::move(windows)), accessibility_(std::move(accessibility)), hostPID_(hostPID) {}

bool WindowCatalog::geometryMatches(const DisplayRect& a, const DisplayRect& b) {
    // Only the first rectangle must have positive sides; the second is compared as it stands.
    if (!(widthOf(a) > 0) || !(heightOf(a) > 0)) return false;
    return within(a.minX(), b.minX()) && within(a.minY(), b.minY()) && within(widthOf(a), widthOf(b)) &&
           within(heightOf(a), heightOf(b));
}

// A single geometric match whose title is canonically equal wins; failing that, the only geometric
// match wins. Example: three frames fit, one with the title, gives that one; if two carry the
// title, the fallback sees three fits and returns nothing. Titles shorter than frames count as
// untitled.
std::optional<std::size_t> WindowCatalog::matchIndex(const std::vector<std::optional<std::string>>& titles,
                                                     const std::vector<std::optional<DisplayRect>>& frames,
                                                     const std::string& title, const DisplayRect& frame) {
    std::vector<std::size_t> geometric;
    std::vector<std::size_t> titled;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i] || !geometryMatches(*frames[i], frame)) continue;
        geometric.push_back(i);
        if (i < titles.size() && titles[i] && runtime::text::canonicallyEqual(*titles[i], title)) titled.push_back(i);
    }
    if (titled.size() == 1) return titled.front();
    if (geometric.size() == 1) return geometric.front();
    return std::nullopt;
}

std::optional<AccessibilityElement> WindowCatalog::uniqueMarker(
    std::optional<AccessibilityElement> element, const std::vector<std::optional<AccessibilityElement>>& candidates) {
    // The marker is kept only when exactly one candidate resolved to this element; two windows on
    // the same element both lose it.
    if (!element) return std::nullopt;
    const auto count = std::count(candidates.begin(), candidates.end(), element);
    return count == 1 ? element : std::nullopt;
}

std::optional<DisplayRect> WindowCatalog::axFrame(AccessibilityElement element) const {
    return accessibility_.frame(element);
}

std::optional<AccessibilityElement> WindowCatalog::uniqueElement(std::int32_t pid, const std::string& title,
                                                                 const DisplayRect& frame, WindowCache& cache) const {
    // The cache lives for one candidates() call, so each process's accessibility windows are
    // fetched at most once per refresh.
    auto cached = cache.find(pid);
    if (cached == cache.end()) {
        auto list = accessibility_.windows(pid);
        if (list.code != 0 || !list.windows) {
            // Not cached: the next window of the same process tries again.
            logger()->info("uniqueElement pid={} axWindowsAttribute={}", pid, list.code);
            return std::nullopt;
        }
        cached = cache.emplace(pid, std::move(*list.windows)).first;
    }
    const auto& windows = cached->second;

    std::vector<std::optional<std::string>> titles;
    std::vector<std::optional<DisplayRect>> frames;
    titles.reserve(windows.size());
    frames.reserve(windows.size());
    for (const auto& window : windows) {
        titles.push_back(accessibility_.title(window));
        frames.push_back(axFrame(window));
    }
    if (const auto index = matchIndex(titles, frames, title, frame)) return windows[*index];

    // Diagnostics only when no match was found: how many windows carry the title, and the first
    // four frames.
    const auto titled = std::count_if(titles.begin(), titles.end(), [&](const std::optional<std::string>& t) {
        return t && runtime::text::canonicallyEqual(*t, title);
    });
    std::string axFrames;
    for (std::size_t i = 0; i < std::min<std::size_t>(frames.size(), 4); ++i) {
        if (i > 0) axFrames += " / ";
        // A window without a readable frame shows as "nil".
        axFrames += frames[i] ? frameText(*frames[i]) : "nil";
    }
    logger()->info("uniqueElement pid={} axWindows={} titled={} frame={},{} {}x{} axFrames={}", pid, windows.size(),
                   titled, truncated(frame.minX()), truncated(frame.minY()), truncated(widthOf(frame)),
                   truncated(heightOf(frame)), axFrames);
    return std::nullopt;
}

bool WindowCatalog::matchesSelectedElement(AccessibilityElement element, std::int32_t pid) const {
    // Queries the live list rather than the refresh cache; any error counts as no match.
    const auto list = accessibility_.windows(pid);
    if (list.code != 0 || !list.windows) return false;
    return std::find(list.windows->begin(), list.windows->end(), element) != list.windows->end();
}

std::vector<WindowCatalog::Candidate> WindowCatalog::candidates(const std::vector<ShareableWindow>& windows,
                                                                bool trusted) const {
    std::vector<Candidate> kept;
    WindowCache cache;
    for (const auto& window : windows) {
        const auto& app = window.owningApplication;
        // Skips the host's own process, windows without an owning application or bundle id, any
        // layer but 0, blank titles and sides that are not positive.
        if (!app || app->pid == hostPID_ || app->bundleIdentifier.empty()) continue;
        if (window.windowLayer != 0 || !window.title || runtime::text::trimSpaces(*window.title).empty()) continue;
        if (!(widthOf(window.frame) > 0) || !(heightOf(window.frame) > 0)) continue;
        std::optional<AccessibilityElement> element;
        // Without trust the element stays empty and the window is kept; with trust a window
        // without a unique element is dropped.
        if (trusted) {
            element = uniqueElement(app->pid, *window.title, window.frame, cache);
            if (!element) continue;
        }
        // Points into the caller's vector, which must outlive the returned candidates.
        kept.push_back(Candidate{&window, element});
    }
    return kept;
}

runtime::Awaitable<std::vector<WindowCatalog::Entry>> WindowCatalog::refresh() {
    // Taken before the await, so a change of refreshRevision_ during the listing marks the result
    // as stale.
    const std::uint64_t revision = refreshRevision_;
    auto listing = windows_();
    const std::vector<ShareableWindow> windows = co_await std::move(listing);
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled || refreshRevision_ != revision) {
        throw HostFailure("OPERATION_CANCELLED", "古い窓一覧の取得は中断されました。");
    }

    // From here on the refresh runs to its end without suspending.
    const bool trusted = accessibility_.trusted();
    // The first refresh and every change of trust clear known_, so no old id is carried over.
    if (!trustState_ || *trustState_ != trusted) {
        known_.clear();  // every window gets a new id
        trustState_ = trusted;
    }

    const auto kept = candidates(windows, trusted);
    std::vector<std::optional<AccessibilityElement>> elements;
    elements.reserve(kept.size());
    for (const auto& candidate : kept) elements.push_back(candidate.element);

    std::map<Entry::WindowNumber, Known> known;
    std::map<std::string, Entry> entries;
    for (const auto& candidate : kept) {
        const ShareableWindow& window = *candidate.window;
        const auto& app = *window.owningApplication;
        // Uniqueness is judged among every kept candidate, so duplicate elements give no marker to
        // any of them.
        const auto marker = uniqueMarker(candidate.element, elements);

        const auto previous = known_.find(window.windowID);
        // Under trust, an old marker E against a now-duplicated element (marker empty) differs, so
        // the window gets a new id; two empty markers count as equal.
        const bool preserved = previous != known_.end() && previous->second.pid == app.pid &&
                               (!trusted || previous->second.element == marker);
        const std::string id = preserved ? previous->second.id : newID();

        // Whether a previous record existed and whether it held a marker, for the log.
        const char* previousKind = previous == known_.end()   ? "none"
                                   : previous->second.element ? "marker"
                                                              : "no-marker";
        logger()->info("refresh window={} pid={} app={} onScreen={} axElement={} marker={} previous={} preserved={}",
                       window.windowID, app.pid, app.applicationName, flag(window.onScreen),
                       flag(candidate.element.has_value()), flag(marker.has_value()), previousKind, flag(preserved));

        // Rebuilt from scratch, so windows missing from this listing drop out of known_ and
        // entries_.
        known[window.windowID] = Known{id, app.pid, marker};
        // The last field is true for a window that is not on screen.
        entries[id] =
            Entry{id, window.windowID, *window.title, app.applicationName, app.pid, window.frame, !window.onScreen};
    }
    // Both maps are swapped in only after the loop, with no suspension in between.
    known_ = std::move(known);
    entries_ = std::move(entries);

    logger()->info("refresh done trusted={} windows={} candidates={} entries={}", flag(trusted), windows.size(),
                   kept.size(), entries_.size());

    // entries_ is ordered by id, and the stable sort keeps that order among equal titles.
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) sorted.push_back(entry);
    const TitleCollation collation;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const Entry& a, const Entry& b) { return collation.less(a.title, b.title); });
    co_return sorted;
}

// Finds only entries of the last finished refresh.
WindowCatalog::Entry WindowCatalog::entry(const std::string& id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end()) throw HostFailure("WINDOW_NOT_FOUND", "選んだウィンドウが見つかりません。");
    return found->second;
}

void WindowCatalog::markSelected(const Entry& entry, AccessibilityElement element) {
    const auto record = known_.find(entry.window);
    // The entry must still carry the id its window got in the last refresh.
    if (record == known_.end() || record->second.id != entry.id) throw HostFailure("WINDOW_NOT_FOUND", kLostWindow);
    if (!matchesSelectedElement(element, entry.pid)) throw HostFailure("WINDOW_NOT_FOUND", kLostWindow);
    // The element's current frame must still fit the listed frame within the tolerance.
    const auto frame = axFrame(element);
    if (!frame || !geometryMatches(*frame, entry.frame)) throw HostFailure("WINDOW_NOT_FOUND", kLostWindow);
    // The element must be the unique marker recorded at refresh; an untrusted refresh or a
    // duplicated element left none, so the pick is refused.
    if (!record->second.element || *record->second.element != element) {
        throw HostFailure("WINDOW_NOT_FOUND", "一覧の窓と選択した窓が一致しません。");
    }
    record->second = Known{entry.id, entry.pid, element};
}

}  // namespace quillon
