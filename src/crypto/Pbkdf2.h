#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace crypto {

// PBKDF2 (RFC 8018) with HMAC-SHA-256 over OpenSSL. The output goes into a buffer the caller
// owns, so derived keys can land straight in memory that is wiped and kept out of core dumps.
class Pbkdf2 {
public:
    // Zero iterations, an empty output, a size past OpenSSL's int, or a failure inside OpenSSL.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Fills `out` with the first out.size() bytes of the derived key. Password and salt are any
    // bytes, empty included.
    static void hmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::span<std::uint8_t> out);
};

}  // namespace crypto
