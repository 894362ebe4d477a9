#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The issuer's last frame (direction "taken"): the reply was accepted.
struct LocalTaken {
    std::int64_t v = 1;
    bool taken = true;

    friend bool operator==(const LocalTaken&, const LocalTaken&) = default;

    // Compact JSON; "bad_request" when a text is not valid UTF-8.
    Bytes encode() const;
    static std::optional<LocalTaken> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace vellicor
