#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The reader's first message on a pairing connection (direction "open").
struct LocalOpen {
    std::int64_t v = 1;

    friend bool operator==(const LocalOpen&, const LocalOpen&) = default;

    // Compact JSON; "bad_request" when a text is not valid UTF-8.
    Bytes encode() const;
    // None unless the bytes are a JSON object with an integer "v"; the version is the
    // receiver's to check.
    static std::optional<LocalOpen> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace vellicor
