/*
 * Builds the scripted desktop's answers from its public fields. listing() and accessibility()
 * return closures that capture `this` and read the fields when called, so a test may change them
 * between calls, and the closures must not outlive the desktop. Every read increments its counter,
 * and accessibilityReads() adds up the title, frame and per-application list reads.
 */
#include "support/media/FakeWindowDesktop.h"

namespace quillon::testing {

ShareableWindow FakeWindowDesktop::window(std::uint32_t id, std::int32_t pid, std::string title, DisplayRect frame,
                                          std::string application) {
    ShareableWindow w;
    w.windowID = id;
    // The bundle identifier is the application name with "test." in front, for example "App" gives
    // "test.App".
    w.owningApplication = ShareableWindow::Application{pid, application, "test." + application};
    w.windowLayer = 0;
    w.title = std::move(title);
    w.frame = frame;
    w.onScreen = true;
    return w;
}

// The pid's list is replaced whole. Titles and frames are keyed by element alone, so an element
// given without a title erases any title set for it earlier, even under another pid.
void FakeWindowDesktop::setApplicationWindows(std::int32_t pid, const std::vector<AXWindow>& axWindows) {
    std::vector<AccessibilityElement> elements;
    for (const auto& w : axWindows) {
        elements.push_back(w.element);
        if (w.title) {
            titles[w.element] = *w.title;
        } else {
            titles.erase(w.element);
        }
        if (w.frame) {
            frames[w.element] = *w.frame;
        } else {
            frames.erase(w.element);
        }
    }
    applicationWindows[pid] = AccessibilityWindows::WindowList{0, elements};
}

// The count and duringListing come before the error check, so the hook runs even when the listing
// throws. `windows` is copied at co_return, so changes the hook makes are returned.
runtime::Awaitable<std::vector<ShareableWindow>> FakeWindowDesktop::list() {
    ++listings;
    if (duringListing) duringListing();
    if (listingError) std::rethrow_exception(listingError);
    co_return windows;
}

WindowCatalog::Listing FakeWindowDesktop::listing() {
    // Each call of the returned Listing starts a new list() coroutine.
    return [this] { return list(); };
}

AccessibilityWindows FakeWindowDesktop::accessibility() {
    AccessibilityWindows calls;
    calls.trusted = [this] {
        ++trustReads;
        return trusted;
    };
    // A pid with no entry answers with status -25212 and no elements, and is still counted under
    // that pid.
    calls.windows = [this](std::int32_t pid) {
        ++windowListReads[pid];
        const auto found = applicationWindows.find(pid);
        return found == applicationWindows.end() ? AccessibilityWindows::WindowList{-25212, std::nullopt}
                                                 : found->second;
    };
    calls.title = [this](AccessibilityElement element) -> std::optional<std::string> {
        ++titleReads;
        const auto found = titles.find(element);
        if (found == titles.end()) return std::nullopt;
        return found->second;
    };
    calls.frame = [this](AccessibilityElement element) -> std::optional<DisplayRect> {
        ++frameReads;
        const auto found = frames.find(element);
        if (found == frames.end()) return std::nullopt;
        return found->second;
    };
    return calls;
}

int FakeWindowDesktop::accessibilityReads() const {
    // Trust reads are not included in this total.
    int reads = titleReads + frameReads;
    for (const auto& [pid, count] : windowListReads) reads += count;
    return reads;
}

}  // namespace quillon::testing
