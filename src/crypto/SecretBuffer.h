#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace crypto {

// A fixed-size buffer for key material. Its bytes live in pages of their own that are marked
// to stay out of core dumps where the system offers that (MADV_DONTDUMP on Linux), and they
// are overwritten with OPENSSL_cleanse, which the compiler may not drop, on `wipe` and before
// the memory is released. Not copyable; a moved-from buffer is empty.
//
// Not thread-safe: owners that share a buffer between threads lock around it.
class SecretBuffer {
public:
    explicit SecretBuffer(std::size_t size = 0);  // zero-filled
    explicit SecretBuffer(std::span<const std::uint8_t> bytes);
    ~SecretBuffer();
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

    // Every byte becomes 0; the size stays.
    void wipe() noexcept;

    // Whether the system agreed to leave these pages out of core dumps.
    bool keptOutOfDumps() const { return keptOutOfDumps_; }

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    bool keptOutOfDumps_ = false;
};

}  // namespace crypto
