#include "host/core/WindowCatalog.h"

#include <cmath>

#include "runtime/Text.h"

namespace quillon {

bool WindowCatalog::geometryMatches(const DisplayRect& window, const DisplayRect& listed) {
    if (!(window.width > 0) || !(window.height > 0)) return false;
    return std::abs(window.minX() - listed.minX()) <= kGeometryTolerance &&
           std::abs(window.minY() - listed.minY()) <= kGeometryTolerance &&
           std::abs(window.width - listed.width) <= kGeometryTolerance &&
           std::abs(window.height - listed.height) <= kGeometryTolerance;
}

std::optional<std::size_t> WindowCatalog::matchIndex(const std::vector<std::optional<std::string>>& titles,
                                                     const std::vector<std::optional<DisplayRect>>& frames,
                                                     std::string_view title, const DisplayRect& frame) {
    std::vector<std::size_t> geometric;
    std::vector<std::size_t> titled;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i] || !geometryMatches(*frames[i], frame)) continue;
        geometric.push_back(i);
        if (i < titles.size() && titles[i] && runtime::text::canonicallyEqual(*titles[i], title)) titled.push_back(i);
    }
    // A differing title is forgiven when the geometry alone is unambiguous, and windows of
    // equal geometry are told apart by title.
    if (titled.size() == 1) return titled.front();
    if (geometric.size() == 1) return geometric.front();
    return std::nullopt;
}

}  // namespace quillon
