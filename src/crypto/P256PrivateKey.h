#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/EcdsaSignature.h"
#include "crypto/P256PublicKey.h"

namespace crypto {

// A P-256 signing key. Immutable; copies share the underlying key and may sign from any thread.
class P256PrivateKey {
public:
    using Scalar = std::array<std::uint8_t, 32>;

    // From the 32-byte big-endian scalar d; none unless 1 <= d < n. The public point is derived.
    static std::optional<P256PrivateKey> fromRaw(std::span<const std::uint8_t> scalar);

    // A fresh key from the secure generator.
    static P256PrivateKey generate();

    // A fresh key whose public point has the compact form: its y is the smaller of y and p - y,
    // so the point can travel as x alone. Keys that miss the rule are negated (n - d), which
    // maps (x, y) to (x, p - y).
    static P256PrivateKey generateCompact();

    // True when y <= p - y for the point.
    static bool isCompact(const P256PublicKey& key);

    Scalar rawScalar() const;
    const P256PublicKey& publicKey() const { return public_; }

    // ECDSA with SHA-256 over `message`; raw r || s with s normalised to the lower half.
    // Throws std::runtime_error when the library fails to sign.
    EcdsaSignature::Raw sign(std::span<const std::uint8_t> message) const;
    EcdsaSignature::Raw sign(std::string_view message) const;

private:
    struct Impl;
    P256PrivateKey(std::shared_ptr<const Impl> impl, P256PublicKey pub)
        : impl_(std::move(impl)), public_(std::move(pub)) {}
    std::shared_ptr<const Impl> impl_;
    P256PublicKey public_;
};

}  // namespace crypto
