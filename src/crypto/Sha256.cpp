/*
 * Wraps one OpenSSL digest context per object for incremental SHA-256, and also offers a one-shot
 * digest that needs no object. The constructor creates and initialises the context, update feeds
 * it, and finish closes it. Each OpenSSL failure is handed to ossl::fail.
 */
#include "crypto/Sha256.h"

#include "crypto/OpenSslHandles.h"

namespace crypto {

struct Sha256::Impl {
    ossl::MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        ossl::fail("SHA-256 init");
    }
}

// These are defined here, where Impl is complete, because unique_ptr<Impl> needs the full type to
// destroy or move-assign it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    // Empty input returns early, so EVP_DigestUpdate is never given a possibly null pointer.
    if (data.empty()) return;
    if (EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1) ossl::fail("SHA-256 update");
}

void Sha256::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int len = 0;
    // The length check makes sure exactly 32 bytes were written into the array.
    if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) != 1 || len != out.size()) {
        ossl::fail("SHA-256 final");
    }
    return out;
}

Sha256::Digest Sha256::digest(std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int len = 0;
    // EVP_Digest wants a non-null pointer even for zero bytes.
    static const std::uint8_t empty = 0;
    const void* p = data.empty() ? &empty : data.data();
    if (EVP_Digest(p, data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
        ossl::fail("SHA-256");
    }
    return out;
}

Sha256::Digest Sha256::digest(std::string_view text) {
    return digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace crypto
