#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vellicor/keys/Bytes.h"
#include "vellicor/team/ScrubbedBytes.h"

namespace vellicor {

// The team client's cryptographic primitives: random bytes, a prefixed SHA-256, PBKDF2 of a
// password, AES-256-GCM sealing in the combined form (nonce, ciphertext, tag), display-name
// normalisation and the name hash. Stateless and safe from any thread. Failures are
// VellicorErrors with status 0.
struct TeamCrypto {
    static constexpr std::uint32_t kRounds = 600000;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kMaxNameScalars = 32;

    // `count` bytes from the system's secure generator.
    static Bytes random(std::size_t count);

    // SHA-256 of the UTF-8 prefix followed by the data: 32 bytes.
    static Bytes sha(std::string_view prefix, std::span<const std::uint8_t> data = {});

    // 32 bytes of PBKDF2-HMAC-SHA256 with kRounds rounds over the password's NFKC form and the
    // salt as given. "internal" when the derivation fails or the password is not UTF-8.
    static ScrubbedBytes pbkdf2(std::string_view password, std::string_view salt);

    // AES-256-GCM with the UTF-8 `aad` authenticated: nonce (12) + ciphertext + tag (16).
    // "internal" for a key that is not 32 bytes, a nonce that is not 12, or a cipher failure.
    static Bytes seal(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> nonce, std::string_view aad);

    // The plain bytes, or none for a key that is not 32 bytes, input shorter than 28 bytes, or
    // any authentication failure. Never throws.
    static std::optional<Bytes> open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key,
                                     std::string_view aad) noexcept;

    // The canonical form of a display name: NFKC, white space trimmed and inner runs folded to
    // one space, ASCII capitals lowered, 1 to 32 scalars. "name_invalid" otherwise, also for a
    // control character or a text that is not UTF-8.
    static std::string norm(std::string_view name);

    // base64url (43 characters) of SHA-256 of "vct1/name|" + app id + "|" + team + "|" + norm(name).
    static std::string nameHash(std::string_view appId, std::string_view team, std::string_view name);

    // Whether the scalar has the Unicode White_Space property (the fixed table the name rule
    // uses, not the ICU data of the day).
    static bool isSpace(char32_t scalar);

    // The number of Unicode scalars of the text's NFKC form. "internal" when it is not UTF-8.
    static std::size_t nfkcLength(std::string_view text);
};

}  // namespace vellicor
