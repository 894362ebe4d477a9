/*
 * Parses and checks uncompressed P-256 points, and verifies ECDSA SHA-256 signatures against them
 * through OpenSSL. fromX963 checks the point itself before building the OpenSSL key, then keeps
 * both the key and the exact input bytes in a shared Impl, which x963 and equality read. Raw and
 * DER signatures both end in the raw verify, which range-checks r and s and then re-encodes them
 * as DER for OpenSSL.
 */
#include "crypto/P256PublicKey.h"

#include <algorithm>

#include "crypto/EcdsaSignature.h"
#include "crypto/OpenSslHandles.h"
#include "crypto/P256KeyImpl.h"

namespace crypto {

std::optional<P256PublicKey> P256PublicKey::fromX963(std::span<const std::uint8_t> bytes) {
    // Only the 65-byte form that starts with 0x04 is accepted; compressed input starting with 0x02
    // or 0x03 gives none.
    if (bytes.size() != 65 || bytes[0] != 0x04) return std::nullopt;
    // Check the point ourselves, so acceptance never depends on what the key import tolerates.
    auto group = ossl::p256Group();
    ossl::Point point(EC_POINT_new(group.get()));
    ossl::BnCtx bn(BN_CTX_new());
    if (!point || !bn) ossl::fail("point");
    if (EC_POINT_oct2point(group.get(), point.get(), bytes.data(), bytes.size(), bn.get()) != 1 ||
        EC_POINT_is_on_curve(group.get(), point.get(), bn.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), point.get())) {
        return std::nullopt;
    }
    auto pkey = ossl::makeEcKey(bytes, nullptr);
    if (!pkey) return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->pkey = std::move(pkey);
    std::copy(bytes.begin(), bytes.end(), impl->x963.begin());
    return P256PublicKey(std::move(impl));
}

P256PublicKey::X963 P256PublicKey::x963() const { return impl_->x963; }

bool P256PublicKey::verifyDer(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const {
    auto raw = EcdsaSignature::derToRaw(derSignature);
    // A DER signature is decoded and re-encoded rather than passed straight through, so it gets
    // the same range check as a raw one.
    return raw && verify(message, *raw);
}

bool P256PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> rawSignature) const {
    if (!EcdsaSignature::inRange(rawSignature)) return false;
    auto der = EcdsaSignature::rawToDer(rawSignature);
    if (!der) return false;
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey.get()) != 1) return false;
    static const std::uint8_t empty = 0;
    const unsigned char* m = message.empty() ? &empty : message.data();
    // EVP_DigestVerify returns 1 only for a valid signature; a result of 0 and a negative error
    // result both become false.
    return EVP_DigestVerify(ctx.get(), der->data(), der->size(), m, message.size()) == 1;
}

bool P256PublicKey::verify(std::string_view message, std::span<const std::uint8_t> rawSignature) const {
    return verify(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), rawSignature);
}

}  // namespace crypto
