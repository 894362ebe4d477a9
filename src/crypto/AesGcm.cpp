/*
 * Wraps OpenSSL's EVP interface for GCM. begin picks the cipher from the key length, fixes the
 * 12-byte IV length and loads key and nonce, and addAad feeds the associated data; seal and open
 * then run update and final and get or set the 16-byte tag. seal throws AesGcm::Error on bad sizes
 * or any OpenSSL failure, while open answers nullopt for every failure, so a forged message and a
 * malformed one look the same to the caller. Each call makes its own context, which CipherCtx
 * frees on every exit path.
 */
#include "crypto/AesGcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Null for any other length, which begin turns into a failed set-up.
const EVP_CIPHER* cipherFor(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        case 32: return EVP_aes_256_gcm();
        default: return nullptr;
    }
}

// OpenSSL counts in int; every buffer here is far below that, but a span could claim more.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

CipherCtx begin(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, bool encrypt) {
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (!cipher || nonce.size() != AesGcm::kNonceSize) return nullptr;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    const int enc = encrypt ? 1 : 0;
    // Initialisation runs in two steps: the cipher first, so the IV length can be set before the
    // second call loads key and nonce.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1) return nullptr;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1)
        return nullptr;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) return nullptr;
    return ctx;
}

bool addAad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    // Empty associated data needs no update call; with a null output buffer the update counts as
    // associated data, not as text.
    if (aad.empty()) return true;
    int outl = 0;
    return EVP_CipherUpdate(ctx, nullptr, &outl, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

std::vector<std::uint8_t> AesGcm::seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                       std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
    if (!keySizeFits(key.size())) throw Error("AES-GCM: key must be 16, 24 or 32 bytes");
    if (nonce.size() != kNonceSize) throw Error("AES-GCM: nonce must be 12 bytes");
    if (!fitsInt(plaintext.size()) || !fitsInt(aad.size())) throw Error("AES-GCM: input too long");
    CipherCtx ctx = begin(key, nonce, true);
    if (!ctx) throw Error("AES-GCM: cipher set-up failed");
    if (!addAad(ctx.get(), aad)) throw Error("AES-GCM: associated data failed");

    // Sized for ciphertext plus tag: a 5-byte plaintext gives 21 bytes, ciphertext in bytes 0 to 4
    // and the tag in bytes 5 to 20.
    std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
    int written = 0;
    // The update is skipped for empty plaintext; final alone still produces the tag.
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) !=
            1)
            throw Error("AES-GCM: encryption failed");
    }
    int tail = 0;
    // GCM is a stream mode, so final adds no bytes; the next check confirms the total equals the
    // plaintext length.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) throw Error("AES-GCM: finish failed");
    if (static_cast<std::size_t>(written + tail) != plaintext.size()) throw Error("AES-GCM: short output");
    // The tag is only available after final and is written straight after the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + plaintext.size()) != 1)
        throw Error("AES-GCM: tag failed");
    return out;
}

std::optional<std::vector<std::uint8_t>> AesGcm::open(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> nonce,
                                                      std::span<const std::uint8_t> sealed,
                                                      std::span<const std::uint8_t> aad) {
    // The same size checks as seal, answered with nullopt instead of an exception; anything
    // shorter than 16 bytes cannot hold a tag.
    if (!keySizeFits(key.size()) || nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
    if (!fitsInt(sealed.size()) || !fitsInt(aad.size())) return std::nullopt;
    CipherCtx ctx = begin(key, nonce, false);
    if (!ctx || !addAad(ctx.get(), aad)) return std::nullopt;

    // A 21-byte input splits into 5 bytes of ciphertext and the last 16 bytes as tag.
    const auto ciphertext = sealed.first(sealed.size() - kTagSize);
    const auto tag = sealed.last(kTagSize);
    std::vector<std::uint8_t> out(ciphertext.size());
    int written = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                              static_cast<int>(ciphertext.size())) != 1)
            return std::nullopt;
    }
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    std::uint8_t expected[kTagSize];
    std::copy(tag.begin(), tag.end(), expected);
    // The expected tag has to be set before final, which compares it against the computed one.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected) != 1)
        return std::nullopt;
    int tail = 0;
    // When out is empty its data() may be null, so final gets this buffer as a valid output
    // pointer instead.
    unsigned char scratch[16];
    if (EVP_DecryptFinal_ex(ctx.get(), out.empty() ? scratch : out.data() + written, &tail) != 1) {
        // Authentication failed: nothing decrypted may leave this function.
        std::fill(out.begin(), out.end(), 0);
        return std::nullopt;
    }
    // Decrypted length must match the ciphertext length exactly, or nothing is returned.
    if (static_cast<std::size_t>(written + tail) != ciphertext.size()) return std::nullopt;
    return out;
}

}  // namespace crypto
