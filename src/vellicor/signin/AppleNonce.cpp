/*
 * Hashes a nonce with SHA-256 and spells the digest as lower-case hex for the Apple sign-in
 * request.
 */
#include "vellicor/signin/AppleNonce.h"

#include "crypto/Sha256.h"

namespace vellicor {

std::string AppleNonce::sha256Hex(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = crypto::Sha256::digest(text);
    std::string out;
    out.reserve(digest.size() * 2);
    for (auto b : digest) {
        // The high nibble comes first, so a byte 0x3a becomes "3a".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
    }
    return out;
}

}  // namespace vellicor
