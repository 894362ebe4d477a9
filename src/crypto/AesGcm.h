#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace crypto {

// AES-GCM over OpenSSL's EVP interface with a 96-bit nonce and a 128-bit tag. The key length
// picks the variant: 16, 24 or 32 bytes for AES-128, -192 or -256.
//
// The nonce is always the caller's: whoever seals draws a fresh random one per message (a
// repeated nonce under one key breaks GCM). Taking it as an argument keeps this class free of
// randomness, so known-answer vectors can run through exactly the code that seals.
class AesGcm {
public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    // Wrong key or nonce size, or a failure inside OpenSSL.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static bool keySizeFits(std::size_t size) { return size == 16 || size == 24 || size == 32; }

    // Encrypts `plaintext` and authenticates it with `aad`; the result is the ciphertext (as
    // long as the plaintext) followed by the 16-byte tag.
    static std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad);

    // Checks and decrypts ciphertext || tag. None when the sizes are wrong, the input is
    // shorter than a tag, or authentication fails; no plaintext is released in that case.
    static std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> nonce,
                                                         std::span<const std::uint8_t> sealed,
                                                         std::span<const std::uint8_t> aad);
};

}  // namespace crypto
