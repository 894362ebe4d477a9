/*
 * Builds P-256 signing keys from a scalar or from the secure generator, and signs with them
 * through OpenSSL. fromRaw is the path every key takes: it derives the public point d·G, builds
 * the OpenSSL key from that point and the scalar, and runs the point through
 * P256PublicKey::fromX963 so the public key carries the same checked bytes. generate and
 * generateCompact draw a scalar, hand it to fromRaw and then wipe their local copy. The scalar
 * itself lives in the shared Impl, whose destructor wipes it.
 */
#include "crypto/P256PrivateKey.h"

#include <openssl/ecdsa.h>
#include <openssl/rand.h>

#include <algorithm>

#include "crypto/OpenSslHandles.h"
#include "crypto/P256KeyImpl.h"

namespace crypto {

namespace {

// d * G in uncompressed form.
P256PublicKey::X963 derivePoint(const EC_GROUP* group, const BIGNUM* d, BN_CTX* bn) {
    ossl::Point point(EC_POINT_new(group));
    if (!point || EC_POINT_mul(group, point.get(), d, nullptr, nullptr, bn) != 1) ossl::fail("point multiply");
    P256PublicKey::X963 out{};
    // The encoder must report exactly the 65 bytes of the uncompressed form; any other length
    // counts as a failure.
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn) !=
        out.size()) {
        ossl::fail("point encoding");
    }
    return out;
}

bool compactPoint(const EC_GROUP* group, std::span<const std::uint8_t> x963, BN_CTX* bn) {
    ossl::Bn p(BN_new());
    // Y starts after the 0x04 prefix and the 32 bytes of X, at offset 33.
    ossl::Bn y(BN_bin2bn(x963.data() + 33, 32, nullptr));
    ossl::Bn negY(BN_new());
    if (!p || !y || !negY || EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, bn) != 1 ||
        BN_sub(negY.get(), p.get(), y.get()) != 1) {
        ossl::fail("compact test");
    }
    // The point counts as compact when y is no larger than p - y.
    return BN_cmp(y.get(), negY.get()) <= 0;
}

}  // namespace

std::optional<P256PrivateKey> P256PrivateKey::fromRaw(std::span<const std::uint8_t> scalar) {
    // An out-of-range scalar gives none; every later failure in this function goes to ossl::fail
    // instead of returning none.
    if (!ossl::inScalarRange(scalar)) return std::nullopt;
    auto group = ossl::p256Group();
    ossl::BnCtx bn(BN_CTX_secure_new());
    ossl::Bn d(BN_secure_new());
    if (!bn || !d || !BN_bin2bn(scalar.data(), 32, d.get())) ossl::fail("scalar");
    // Marks d for OpenSSL's constant-time code paths before it takes part in the point
    // multiplication.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    const auto x963 = derivePoint(group.get(), d.get(), bn.get());
    auto pkey = ossl::makeEcKey(x963, d.get());
    if (!pkey) ossl::fail("private key import");
    // The derived point passes the same checks as any imported public key, so a bad derivation
    // fails here rather than producing a key.
    auto pubKey = P256PublicKey::fromX963(x963);
    if (!pubKey) ossl::fail("derived point");
    auto impl = std::make_shared<Impl>();
    impl->pkey = std::move(pkey);
    // The copy goes into Impl, whose destructor wipes it; the caller's span is left as it was.
    std::copy(scalar.begin(), scalar.end(), impl->scalar.begin());
    return P256PrivateKey(std::move(impl), std::move(*pubKey));
}

P256PrivateKey P256PrivateKey::generate() {
    Scalar s{};
    do {
        if (RAND_priv_bytes(s.data(), static_cast<int>(s.size())) != 1) ossl::fail("secure random generator");
    } while (!ossl::inScalarRange(s));
    auto key = fromRaw(s);
    OPENSSL_cleanse(s.data(), s.size());
    return std::move(*key);
}

P256PrivateKey P256PrivateKey::generateCompact() {
    auto key = generate();
    if (isCompact(key.publicKey())) return key;
    // (n - d) * G = -(d * G) = (x, p - y).
    auto scalar = key.rawScalar();
    ossl::Bn d(BN_secure_new());
    ossl::Bn n(BN_bin2bn(ossl::kOrder.data(), 32, nullptr));
    ossl::Bn neg(BN_secure_new());
    // n - d stays in 1..n-1 for every accepted d; for example d = 1 becomes n - 1. BN_bn2binpad
    // left-pads the result to the full 32 bytes that fromRaw reads.
    if (!d || !n || !neg || !BN_bin2bn(scalar.data(), 32, d.get()) || BN_sub(neg.get(), n.get(), d.get()) != 1 ||
        BN_bn2binpad(neg.get(), scalar.data(), 32) != 32) {
        ossl::fail("scalar negation");
    }
    auto negated = fromRaw(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    // Negating the scalar maps y to p - y, so this second key is expected to pass the compact
    // test; if it does not, the call fails.
    if (!negated || !isCompact(negated->publicKey())) ossl::fail("compact key");
    return std::move(*negated);
}

bool P256PrivateKey::isCompact(const P256PublicKey& key) {
    auto group = ossl::p256Group();
    ossl::BnCtx bn(BN_CTX_new());
    if (!bn) ossl::fail("compact test");
    const auto x963 = key.x963();
    return compactPoint(group.get(), x963, bn.get());
}

P256PrivateKey::Scalar P256PrivateKey::rawScalar() const { return impl_->scalar; }

EcdsaSignature::Raw P256PrivateKey::sign(std::span<const std::uint8_t> message) const {
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey.get()) != 1) {
        ossl::fail("sign init");
    }
    static const std::uint8_t empty = 0;
    // An empty message passes the address of a static byte with length zero, so OpenSSL is never
    // given a null data pointer.
    const unsigned char* m = message.empty() ? &empty : message.data();
    std::size_t len = 0;
    // The first call, with a null buffer, only reports the largest possible size. The second call
    // writes the DER, and the resize trims it to the length actually produced, which varies with
    // the values of r and s.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, m, message.size()) != 1) ossl::fail("sign");
    std::vector<unsigned char> der(len);
    if (EVP_DigestSign(ctx.get(), der.data(), &len, m, message.size()) != 1) ossl::fail("sign");
    der.resize(len);
    auto raw = EcdsaSignature::derToRaw(der);
    if (!raw) ossl::fail("signature form");
    // Converts to fixed-width r || s and puts s in the lower half, as the header promises for
    // every signature this returns.
    return EcdsaSignature::normalizeLowS(*raw);
}

EcdsaSignature::Raw P256PrivateKey::sign(std::string_view message) const {
    return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

}  // namespace crypto
