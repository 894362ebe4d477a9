#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_pkey_st;

namespace crypto {

// An RSA public key held by OpenSSL, made from the DER of a PKCS#1 RSAPublicKey, used to check
// RSASSA-PKCS1-v1_5 SHA-256 signatures (RS256). Copies share the key; checks are safe from any
// thread at once.
class RsaPublicKey {
public:
    // The DER of a PKCS#1 RSAPublicKey: SEQUENCE { INTEGER modulus, INTEGER publicExponent }.
    // None when OpenSSL refuses the bytes or bytes are left over after the key.
    static std::optional<RsaPublicKey> fromPkcs1Der(std::span<const std::uint8_t> der);

    // True exactly when `signature` is a valid PKCS#1 v1.5 signature with SHA-256 over `message`.
    // Never throws; any OpenSSL failure counts as a bad signature.
    bool verifyPkcs1Sha256(std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature) const noexcept;

    // The modulus size in bits.
    int bits() const noexcept;

private:
    explicit RsaPublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace crypto
