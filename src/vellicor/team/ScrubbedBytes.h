#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "crypto/SecretBuffer.h"
#include "crypto/SecureWipe.h"
#include "vellicor/keys/Bytes.h"

namespace vellicor {

// Key material that has to pass through an ordinary byte string (a copy taken from a
// TeamSecret, a derived key, an opened private key): overwritten with zeros when it goes out of
// scope, on every way out. The bytes are never resized in place, so no stale copy is left
// behind by a reallocation.
class ScrubbedBytes {
public:
    ScrubbedBytes() = default;
    explicit ScrubbedBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    ~ScrubbedBytes() { wipe(); }
    ScrubbedBytes(ScrubbedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    ScrubbedBytes& operator=(ScrubbedBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ScrubbedBytes(const ScrubbedBytes&) = delete;
    ScrubbedBytes& operator=(const ScrubbedBytes&) = delete;

    const Bytes& bytes() const { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::span<std::uint8_t> writable() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    void wipe() noexcept { crypto::secureWipe(bytes_); }

private:
    Bytes bytes_;
};

}  // namespace vellicor
