#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace crypto {

// SHA-256 over OpenSSL's EVP digest. `digest` hashes one buffer; an object hashes data that
// arrives in pieces (update ... finish).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    static Digest digest(std::span<const std::uint8_t> data);
    static Digest digest(std::string_view text);

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view text);
    // Ends the hash; the object must not be updated afterwards.
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace crypto
