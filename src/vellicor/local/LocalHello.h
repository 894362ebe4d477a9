#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The issuer's answer to a valid open (direction "hello"): its identity token and, together or
// not at all, its device key and the role it asks for. Absent members are left out, never null.
struct LocalHello {
    std::int64_t v = 1;
    std::optional<std::string> t;
    std::optional<std::string> k;
    std::optional<std::string> r;

    friend bool operator==(const LocalHello&, const LocalHello&) = default;

    // Compact JSON; "bad_request" when a text is not valid UTF-8.
    Bytes encode() const;
    static std::optional<LocalHello> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace vellicor
