#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/media/AccessibilityWindows.h"
#include "host/media/ShareableWindow.h"
#include "host/media/WindowCatalog.h"

namespace quillon::testing {

// A scripted desktop for the window catalog: the window list it yields and the accessibility
// windows of each application. Every answer is a public field tests set (and may change
// between listings); every read is counted.
class FakeWindowDesktop {
public:
    // --- the window list ------------------------------------------------------------------------
    std::vector<ShareableWindow> windows;
    std::exception_ptr listingError;      // the listing throws this when set
    std::function<void()> duringListing;  // runs inside the listing, before it yields
    int listings = 0;

    // --- the accessibility side -------------------------------------------------------------------
    bool trusted = false;
    std::map<std::int32_t, AccessibilityWindows::WindowList> applicationWindows;  // "no value" when absent
    std::unordered_map<AccessibilityElement, std::string> titles;
    std::unordered_map<AccessibilityElement, DisplayRect> frames;
    std::map<std::int32_t, int> windowListReads;
    int titleReads = 0;
    int frameReads = 0;
    int trustReads = 0;

    // A listed window of application `pid`, on screen, on layer 0, with a bundle identifier.
    static ShareableWindow window(std::uint32_t id, std::int32_t pid, std::string title, DisplayRect frame,
                                  std::string application = "App");

    // Gives application `pid` the accessibility windows `elements`, each with its title and
    // frame, in this order.
    struct AXWindow {
        AccessibilityElement element;
        std::optional<std::string> title;
        std::optional<DisplayRect> frame;
    };
    void setApplicationWindows(std::int32_t pid, const std::vector<AXWindow>& axWindows);

    WindowCatalog::Listing listing();
    AccessibilityWindows accessibility();

    // How many accessibility reads of any kind were made.
    int accessibilityReads() const;

private:
    runtime::Awaitable<std::vector<ShareableWindow>> list();
};

}  // namespace quillon::testing
