#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/P256PrivateKey.h"
#include "crypto/P256PublicKey.h"
#include "vellicor/keys/Add.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/KeyholeRole.h"

namespace vellicor {

class DeviceKeys;

// `count` bytes from the system's secure random generator.
Bytes randomBytes(std::size_t count);

// The nonce text that binds a sign-in to an id: base64url of SHA-256 of prefix + "|" + id
// (43 characters). Prefixes are versioned tags such as "vcl2".
std::string localNonce(std::string_view prefix, std::string_view id);

// Stateless signing, verification and admission-record operations of the keyhole registry.
struct Keyholes {
    using Order = std::array<std::uint8_t, 32>;

    // The P-256 group order n, big-endian, and n >> 1.
    static constexpr Order kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                     0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    static constexpr Order kHalfOrder = [] {
        Order half{};
        std::uint8_t carry = 0;
        for (std::size_t i = 0; i < half.size(); ++i) {
            half[i] = static_cast<std::uint8_t>((kOrder[i] >> 1) | (carry << 7));
            carry = kOrder[i] & 1;
        }
        return half;
    }();

    // Throws VellicorError "bad_request" for an empty id, one longer than 128 UTF-16 units, or
    // one holding a line feed. A text that is not valid UTF-8 is refused the same way.
    static void validate(std::string_view appId);

    // base64url of 16 random bytes (22 characters).
    static std::string newNonce();

    // P-256 ECDSA with SHA-256 over the UTF-8 text: 64-byte r || s with low S, base64url
    // (86 characters). Signing failures of the crypto library pass through unchanged.
    static std::string sign(std::string_view text, const crypto::P256PrivateKey& key);

    // 64 bytes with s above n/2 become r || (n - s); anything else comes back unchanged.
    static Bytes lowS(std::span<const std::uint8_t> signature);
    static bool isLowS(std::span<const std::uint8_t> signature);

    // Canonical key (65 bytes) and signature (64 bytes, low S) texts, a valid point and a
    // valid ECDSA signature over the text. Never throws.
    static bool verify(std::string_view key, std::string_view text, std::string_view signature) noexcept;

    // The public key text: base64url of the 65-byte X9.63 point (87 characters).
    static std::string publicKeyText(const crypto::P256PublicKey& key);

    // The signed-request text of the `Vellicor-Key` header: the ten lines "vck1", "req", app id,
    // key text, method, path line, base64url SHA-256 of the body bytes, audience, time, nonce,
    // joined by "\n". The method is taken as given; callers pass it in upper case.
    static std::string requestText(std::string_view appId, std::string_view keyText, std::string_view method,
                                   std::string_view pathLine, std::string_view body, std::string_view audience,
                                   std::int64_t time, std::string_view nonce);

    // The header value "v1 k=<key> t=<time> n=<nonce> s=<signature>".
    static std::string headerValue(std::string_view keyText, std::int64_t time, std::string_view nonce,
                                   std::string_view signature);

    // The seven lines "vck1", "add", app id, key, role, issued, signer joined by "\n".
    static std::string addText(std::string_view appId, std::string_view key, KeyholeRole role, std::int64_t issued,
                               std::string_view signer);

    // Signs an Add for `key` with the stored device key. Throws "bad_request" for a bad app id
    // or a key text that is not canonical base64url of 65 bytes; passes on the device key's
    // errors ("key_missing", store errors) unchanged.
    static Add signAdd(std::string_view appId, std::string_view key, KeyholeRole role,
                       std::chrono::system_clock::time_point issued, DeviceKeys& keys);

    // The record's key must be 65 canonical bytes and `s` must verify under `signer` over the
    // Add text for `appId`. Never throws.
    static bool verifyAdd(std::string_view appId, const Add& add) noexcept;

    // localNonce("vcp2", id + "|" + base64url(SHA-256(signer))).
    static std::string addNonce(std::string_view id, std::span<const std::uint8_t> signer);

    // base64url SHA-256 of t, or of t|k|r when both are given; none when only one is.
    static std::optional<std::string> helloHash(std::string_view t, const std::optional<std::string>& k,
                                                const std::optional<std::string>& r);
};

}  // namespace vellicor
