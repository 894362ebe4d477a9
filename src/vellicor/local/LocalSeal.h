#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// Sealed pairing frames. Every pairing message is AES-128-GCM sealed under the request's
// 16-byte key and bound, through the associated data, to the request id and the direction it
// travels in; over TCP each sealed body goes in one frame with a 4-byte big-endian length.
//
// Body layout (AES-GCM "combined"): 12-byte nonce, ciphertext, 16-byte tag.
// All failures are VellicorError with status 0: "sealed_invalid" or "frame_too_long".
struct LocalSeal {
    static constexpr std::size_t kMaxBody = 16384;
    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kOverhead = 12 + 16;  // nonce and tag
    static constexpr std::size_t kMaxPlaintext = kMaxBody - kOverhead;

    // The direction words; a body sealed for one does not open under another.
    static constexpr std::string_view kOpen = "open";
    static constexpr std::string_view kHello = "hello";
    static constexpr std::string_view kReply = "reply";
    static constexpr std::string_view kTaken = "taken";

    // "vcl2|" + id + "|" + direction, as UTF-8 bytes.
    static Bytes aad(std::string_view id, std::string_view direction);

    // Seals under a fresh random nonce. "sealed_invalid" for a key that is not 16 bytes or a
    // failing seal; "frame_too_long" when the body would exceed 16384 bytes.
    static Bytes sealBody(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key,
                          std::string_view id, std::string_view direction);

    // The frame: the body's length as 4 bytes big-endian, then the body.
    static Bytes seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key, std::string_view id,
                      std::string_view direction);

    // The body length from a 4-byte header: "sealed_invalid" for a header of another size,
    // "frame_too_long" above 16384 (read as unsigned).
    static std::size_t bodyLength(std::span<const std::uint8_t> header);

    // Opens a body for the expected id and direction. Every failure (key size, a body too short
    // to hold a nonce and a tag, authentication) is "sealed_invalid" with nothing finer, so a
    // peer learns nothing from which check failed.
    static Bytes openBody(std::span<const std::uint8_t> body, std::span<const std::uint8_t> key, std::string_view id,
                          std::string_view direction);
};

}  // namespace vellicor
