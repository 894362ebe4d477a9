#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

// One user-interface element of another application, as the input system's accessibility
// layer names it (on X11 a window id). Portable code only compares elements for identity
// and hands them back to the layer that produced them.
struct AccessibilityElement {
    std::uint64_t handle = 0;

    bool operator==(const AccessibilityElement&) const = default;
};

}  // namespace quillon

template <>
struct std::hash<quillon::AccessibilityElement> {
    std::size_t operator()(const quillon::AccessibilityElement& e) const noexcept {
        return std::hash<std::uint64_t>{}(e.handle);
    }
};
