#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

// One launch of one application: a pid may be reused by a later program.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::int64_t launch = 0;

    bool operator==(const ProcessIdentity&) const = default;

    struct Hash {
        std::size_t operator()(const ProcessIdentity& p) const noexcept {
            return std::hash<std::int64_t>{}(p.launch) * 31 + std::hash<std::int32_t>{}(p.pid);
        }
    };
};

}  // namespace quillon
