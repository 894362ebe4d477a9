/*
 * Derives PBKDF2-HMAC-SHA-256 bytes into a buffer the caller owns, and refuses any argument that
 * OpenSSL's int parameters cannot carry before any cast is made.
 */
#include "crypto/Pbkdf2.h"

#include <openssl/evp.h>

#include <climits>

namespace crypto {

void Pbkdf2::hmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
    constexpr auto kIntMax = static_cast<std::size_t>(INT_MAX);
    // After these checks every static_cast<int> below keeps its value, and a count of 0 throws
    // instead of reaching OpenSSL.
    if (iterations == 0 || iterations > kIntMax) throw Error("PBKDF2: iteration count out of range");
    if (out.empty() || out.size() > kIntMax || password.size() > kIntMax || salt.size() > kIntMax) {
        throw Error("PBKDF2: size out of range");
    }
    // OpenSSL reads a null password pointer as "no password"; an empty span may carry one.
    static const unsigned char kNothing = 0;
    const auto* pass = password.empty() ? &kNothing : password.data();
    // The salt gets the same non-null address, so an empty salt goes in as zero bytes at a valid
    // pointer.
    const auto* saltBytes = salt.empty() ? &kNothing : salt.data();
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass), static_cast<int>(password.size()), saltBytes,
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        throw Error("PBKDF2: OpenSSL failed");
    }
}

}  // namespace crypto
