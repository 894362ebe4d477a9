/*
 * Keeps secret bytes in an anonymous mapping of their own, asks the kernel to leave that mapping
 * out of core dumps, and zeroes it on wipe and before unmapping. release is the teardown used by
 * both the destructor and move assignment. A move hands the mapping over and empties the source,
 * so each mapping is unmapped once.
 */
#include "crypto/SecretBuffer.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace crypto {

namespace {

std::size_t pageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    // Falls back to 4096 if sysconf reports no page size.
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t size) {
    if (size == 0) return;
    const std::size_t page = pageSize();
    // Refuses sizes for which rounding up to a whole page would overflow size_t.
    if (size > SIZE_MAX - page) throw std::bad_alloc();
    // Whole pages of its own, so the dump exclusion covers this buffer and nothing else.
    const std::size_t mapped = (size + page - 1) / page * page;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_DONTDUMP
    // Stays false when madvise fails or MADV_DONTDUMP is not defined.
    keptOutOfDumps_ = ::madvise(p, mapped, MADV_DONTDUMP) == 0;
#endif
    data_ = static_cast<std::uint8_t*>(p);  // anonymous pages start zeroed
    size_ = size;
    mapped_ = mapped;
}

SecretBuffer::SecretBuffer(std::span<const std::uint8_t> bytes) : SecretBuffer(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      keptOutOfDumps_(std::exchange(other.keptOutOfDumps_, false)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    // Without this self-check, moving a buffer into itself would release its pages and leave it
    // empty.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        keptOutOfDumps_ = std::exchange(other.keptOutOfDumps_, false);
    }
    return *this;
}

void SecretBuffer::wipe() noexcept {
    if (data_) OPENSSL_cleanse(data_, size_);
}

void SecretBuffer::release() noexcept {
    if (!data_) return;
    // Wipes the size_ bytes the buffer exposes; munmap then frees the whole rounded-up mapping.
    OPENSSL_cleanse(data_, size_);
    ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
    keptOutOfDumps_ = false;
}

}  // namespace crypto
