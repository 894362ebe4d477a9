#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crypto {

// Bytes from the system's cryptographically secure generator (OpenSSL's DRBG, seeded by the
// kernel). A generator failure throws std::runtime_error; it is never papered over.
class SecureRandom {
public:
    static void fill(std::span<std::uint8_t> out);
    static std::vector<std::uint8_t> bytes(std::size_t count);
};

}  // namespace crypto
