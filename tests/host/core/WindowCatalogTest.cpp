#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/core/WindowCatalog.h"

namespace quillon {
namespace {

TEST(WindowCatalogGeometry, MatchesWithinTwoPointsOnEverySide) {
    const DisplayRect listed{100, 200, 1000, 500};
    struct Case {
        DisplayRect window;
        bool matches;
    };
    const std::vector<Case> cases{
        {listed, true},
        {{102, 198, 1002, 498}, true},
        {{102.01, 200, 1000, 500}, false},
        {{100, 200, 1000, 497.99}, false},
        {{100, 200, 0, 500}, false},  // no area on the window's side never matches
        {{100, 200, 1000, -500}, false},
        {{std::numeric_limits<double>::quiet_NaN(), 200, 1000, 500}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowCatalog::geometryMatches(c.window, listed), c.matches)
            << c.window.x << "," << c.window.y << " " << c.window.width << "x" << c.window.height;
    // Only the window's side must have an area.
    EXPECT_TRUE(WindowCatalog::geometryMatches({0, 0, 1, 1}, {0, 0, 0, 0}));
}

TEST(WindowCatalogMatch, PrefersTheOneTitledMatchThenTheOneGeometricMatch) {
    const DisplayRect frame{0, 0, 800, 600};
    const DisplayRect elsewhere{900, 0, 800, 600};
    const std::string composed = "R\xC3\xA9sum\xC3\xA9";
    const std::string decomposed = "Re\xCC\x81sume\xCC\x81";
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> titles;
        std::vector<std::optional<DisplayRect>> frames;
        std::string title;
        std::optional<std::size_t> index;
    };
    const std::vector<Case> cases{
        {"one window", {"Report"}, {frame}, "Report", 0},
        {"one window, other title", {"Notes"}, {frame}, "Report", 0},
        {"one window, no title", {std::nullopt}, {frame}, "Report", 0},
        {"twins told apart by title", {"Notes", "Report"}, {frame, frame}, "Report", 1},
        {"twins of one title", {"Report", "Report"}, {frame, frame}, "Report", std::nullopt},
        {"twins, neither title", {"Notes", "Draft"}, {frame, frame}, "Report", std::nullopt},
        {"title equal under canonical equivalence", {composed, "Draft"}, {frame, frame}, decomposed, 0},
        {"no case folding", {"report", "Draft"}, {frame, frame}, "Report", std::nullopt},
        {"no trimming", {"Report ", "Draft"}, {frame, frame}, "Report", std::nullopt},
        {"a title elsewhere does not count", {"Report", "Notes"}, {elsewhere, frame}, "Report", 1},
        {"no frame", {"Report"}, {std::nullopt}, "Report", std::nullopt},
        {"no windows", {}, {}, "Report", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowCatalog::matchIndex(c.titles, c.frames, c.title, frame), c.index) << c.name;
}

}  // namespace
}  // namespace quillon
