#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crypto {

// Conversions of P-256 ECDSA signatures between the raw form (r then s, 32 bytes each,
// big-endian) and ASN.1 DER, and the low-S rule.
class EcdsaSignature {
public:
    using Raw = std::array<std::uint8_t, 64>;

    // The DER SEQUENCE of the two integers; none when the input is not 64 bytes.
    static std::optional<std::vector<std::uint8_t>> rawToDer(std::span<const std::uint8_t> raw);

    // Strict DER only: the encoding must be exactly the one DER allows (no long forms, no
    // padding, no trailing bytes), and both integers must fit 32 bytes.
    static std::optional<Raw> derToRaw(std::span<const std::uint8_t> der);

    // True when r and s both lie in [1, n-1].
    static bool inRange(std::span<const std::uint8_t> raw);

    // s in the lower half of the group order (s <= n/2)?
    static bool isLowS(std::span<const std::uint8_t> raw);

    // The same signature with s replaced by n - s when s lies in the upper half.
    static Raw normalizeLowS(const Raw& raw);
};

}  // namespace crypto
