#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// A return link: a sealed pairing reply carried back to the application that asked for it,
// when no TCP connection is used. join base + wanting app id + "#vcr1:" + request id + "." +
// base64url of the sealed body (sealed for the direction "reply", like a reply over TCP).
struct LocalReturn {
    std::string id;  // the request id text
    Bytes sealed;    // nonce, ciphertext and tag; 28 to 16384 bytes

    friend bool operator==(const LocalReturn&, const LocalReturn&) = default;

    static constexpr std::string_view kTag = "vcr1:";

    // Seals `reply` under `key` for `id`: "sealed_invalid" for a key that is not 16 bytes,
    // "frame_too_long" for a reply too large for one frame. The wanting application id is used
    // as given; callers pass one that fits the application-id rule.
    static std::string link(const std::string& wantingAppId, const std::string& id, std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> reply);

    // Every failure is "qr_invalid"; the seal is opened later by the server that owns the
    // request.
    static LocalReturn parse(const std::string& text);
    static bool accepts(const std::string& text);
};

}  // namespace vellicor
