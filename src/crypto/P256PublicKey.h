#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace crypto {

// A P-256 public key, always a valid point on the curve (never the point at infinity).
// Immutable; copies share the underlying key and may be used from any thread.
class P256PublicKey {
public:
    using X963 = std::array<std::uint8_t, 65>;

    // The 65-byte uncompressed X9.63 form 0x04 || X || Y; none unless the point lies on the curve.
    static std::optional<P256PublicKey> fromX963(std::span<const std::uint8_t> bytes);

    X963 x963() const;

    // ECDSA with SHA-256 over `message`, the signature as raw r || s (64 bytes). Plain ECDSA:
    // a high-S signature verifies; callers that require low S check that themselves.
    bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> rawSignature) const;
    bool verify(std::string_view message, std::span<const std::uint8_t> rawSignature) const;

    // The same with a strict DER signature.
    bool verifyDer(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const;

    friend bool operator==(const P256PublicKey& a, const P256PublicKey& b) { return a.x963() == b.x963(); }

    struct Impl;

private:
    explicit P256PublicKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    friend class P256PrivateKey;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace crypto
