/*
 * Imports PKCS#1 RSA public keys through OpenSSL and checks RS256 signatures with them. Each
 * function that calls OpenSSL clears the thread's error queue before it returns, so its failures
 * leave nothing on the queue for later OpenSSL callers on that thread to read.
 */
#include "crypto/RsaPublicKey.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace crypto {

std::optional<RsaPublicKey> RsaPublicKey::fromPkcs1Der(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
    const unsigned char* p = der.data();
    // d2i_PublicKey moves p past the bytes it consumed; the trailing-data check below depends on
    // that.
    EVP_PKEY* raw = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    // OpenSSL leaves its reasons on the thread's error queue; nobody reads them here.
    ERR_clear_error();
    if (raw == nullptr) return std::nullopt;
    // The key is owned from this point, so each early return below frees it.
    std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
    // Bytes left after the key, such as a valid key followed by one extra byte, reject the whole
    // input.
    if (p != der.data() + der.size()) return std::nullopt;
    if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) return std::nullopt;
    return RsaPublicKey(std::move(key));
}

bool RsaPublicKey::verifyPkcs1Sha256(std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> signature) const noexcept {
    if (!key_) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx) return false;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    bool ok = EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key_.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    ERR_clear_error();
    return ok;
}

// Gives 0 when no key is held.
int RsaPublicKey::bits() const noexcept { return key_ ? EVP_PKEY_get_bits(key_.get()) : 0; }

}  // namespace crypto
