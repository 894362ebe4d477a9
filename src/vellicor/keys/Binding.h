#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// Base64url as the package writes and reads it: RFC 4648 with "-" and "_", never padded.
// Written by hand because the reading rules are pinned more exactly than any library offers:
// only the url alphabet is accepted (no padding, no white space), and the canonical reader also
// refuses texts whose unused trailing bits are not zero, so every byte string has exactly one
// accepted text.
struct Binding {
    static std::string b64u(std::span<const std::uint8_t> bytes);
    static std::string b64u(std::string_view bytes);

    // Lenient: identity-token segments and the JSON payloads of QR and code texts.
    static std::optional<Bytes> fromB64u(std::string_view text);

    // Canonical: keys, ids, nonces, hashes, signatures and sealed bodies.
    static std::optional<Bytes> fromCanonicalB64u(std::string_view text);
};

}  // namespace vellicor
