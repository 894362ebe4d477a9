/*
 * Converts P-256 signatures between the raw 64-byte r||s form and DER through OpenSSL's ECDSA_SIG,
 * and checks or enforces low S against the group order from OpenSslHandles. Parsing re-encodes
 * what OpenSSL read and compares it with the input, so only canonical DER passes. The range and
 * low-S checks compare big-endian bytes directly, without BIGNUM. OpenSSL failures while building
 * throw through ossl::fail, while malformed input gives nullopt.
 */
#include "crypto/EcdsaSignature.h"

#include <openssl/ecdsa.h>

#include <algorithm>

#include "crypto/OpenSslHandles.h"

namespace crypto {

namespace {

struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// n >> 1, big-endian: the largest s that counts as low.
constexpr std::array<std::uint8_t, 32> kHalfOrder = [] {
    // Shifts the order right by one bit across the bytes: each byte's low bit becomes the top bit
    // of the next, so bytes 0x03, 0x01 become 0x01, 0x80.
    std::array<std::uint8_t, 32> half{};
    std::uint8_t carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        half[i] = static_cast<std::uint8_t>((ossl::kOrder[i] >> 1) | (carry << 7));
        carry = ossl::kOrder[i] & 1;
    }
    return half;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> EcdsaSignature::rawToDer(std::span<const std::uint8_t> raw) {
    if (raw.size() != 64) return std::nullopt;
    Sig sig(ECDSA_SIG_new());
    ossl::Bn r(BN_bin2bn(raw.data(), 32, nullptr));
    ossl::Bn s(BN_bin2bn(raw.data() + 32, 32, nullptr));
    if (!sig || !r || !s) ossl::fail("signature");
    // On success set0 takes ownership of r and s, so the owners release them next; if it fails
    // they still own them and free them as fail unwinds.
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) ossl::fail("signature");
    r.release();
    s.release();
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) ossl::fail("signature encoding");
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::optional<EcdsaSignature::Raw> EcdsaSignature::derToRaw(std::span<const std::uint8_t> der) {
    if (der.empty()) return std::nullopt;
    const unsigned char* p = der.data();
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    // The parser must have consumed every byte; any trailing byte rejects the input.
    if (!sig || p != der.data() + der.size()) return std::nullopt;
    // OpenSSL's reader tolerates some BER; re-encoding and comparing leaves only true DER.
    unsigned char* again = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &again);
    if (len <= 0) return std::nullopt;
    const bool same = static_cast<std::size_t>(len) == der.size() && std::equal(der.begin(), der.end(), again);
    OPENSSL_free(again);
    if (!same) return std::nullopt;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // A DER integer can be negative or longer than 32 bytes, and neither fits the raw form.
    if (BN_is_negative(r) || BN_is_negative(s) || BN_num_bytes(r) > 32 || BN_num_bytes(s) > 32) {
        return std::nullopt;
    }
    Raw out{};
    // bn2binpad left-pads each value with zeros to exactly 32 bytes.
    if (BN_bn2binpad(r, out.data(), 32) != 32 || BN_bn2binpad(s, out.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return out;
}

bool EcdsaSignature::inRange(std::span<const std::uint8_t> raw) {
    return raw.size() == 64 && ossl::inScalarRange(raw.first(32)) && ossl::inScalarRange(raw.last(32));
}

bool EcdsaSignature::isLowS(std::span<const std::uint8_t> raw) {
    return raw.size() == 64 && ossl::compareBe(raw.last(32), kHalfOrder) <= 0;
}

EcdsaSignature::Raw EcdsaSignature::normalizeLowS(const Raw& raw) {
    if (isLowS(raw)) return raw;
    Raw out = raw;
    int borrow = 0;
    // Computes n - s byte by byte from the least significant end, carrying a borrow: n's last byte
    // 0x51 minus an s byte of 0x60 gives 0xF1 and borrows 1 from the next byte.
    for (int i = 31; i >= 0; --i) {
        int d = int(ossl::kOrder[i]) - int(raw[32 + i]) - borrow;
        borrow = d < 0 ? 1 : 0;
        out[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    return out;
}

}  // namespace crypto
