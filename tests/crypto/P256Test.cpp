/*
 * Tests P-256 key handling and ECDSA signatures, using the RFC 6979 key pair and freshly generated
 * keys. Private keys come from a 32-byte scalar or from generation, and each derives a public key
 * whose x963 form is 04 || x || y. Signatures are 64-byte r || s arrays that EcdsaSignature checks
 * for range and low-S form, normalizes, and converts to and from DER. Two tests subtract a 32-byte
 * big-endian value from n by hand, one to get the negated scalar and one to get the high-S twin of
 * a signature.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/CryptoTestHex.h"
#include "crypto/EcdsaSignature.h"
#include "crypto/P256PrivateKey.h"
#include "crypto/P256PublicKey.h"

using namespace crypto;
using cryptotest::hex;
using cryptotest::toHex;

namespace {

// RFC 6979 A.2.5 key pair.
const std::string kD = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const std::string kUx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const std::string kUy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const std::string kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kHalfN = "7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8";

// Returns the bytes of hex string h with delta added to the final byte only, wrapping modulo 256
// with no carry. With kN and -1 this gives n - 1, because n's last byte is 0x51 and needs no
// borrow.
std::vector<std::uint8_t> withLastByte(std::string h, int delta) {
    auto b = hex(h);
    b.back() = std::uint8_t(b.back() + delta);
    return b;
}

TEST(P256PrivateKey, DerivesThePublicPointFromTheScalar) {
    auto key = P256PrivateKey::fromRaw(hex(kD));
    ASSERT_TRUE(key);
    // x963 is the uncompressed form, so it must equal 0x04 followed by the vector's 32-byte x and
    // 32-byte y.
    EXPECT_EQ(toHex(key->publicKey().x963()), "04" + kUx + kUy);
    EXPECT_EQ(toHex(key->rawScalar()), kD);
}

TEST(P256PrivateKey, RefusesScalarsOutsideOneToNMinusOne) {
    // Accepted scalars are 1..n-1 in exactly 32 bytes. Zero, n itself and all-0xFF (above n) are
    // refused, and so are 31- and 33-byte inputs whose value would be in range.
    EXPECT_FALSE(P256PrivateKey::fromRaw(std::vector<std::uint8_t>(32, 0)));
    EXPECT_FALSE(P256PrivateKey::fromRaw(hex(kN)));
    EXPECT_FALSE(P256PrivateKey::fromRaw(std::vector<std::uint8_t>(32, 0xFF)));
    EXPECT_FALSE(P256PrivateKey::fromRaw(std::vector<std::uint8_t>(31, 1)));
    EXPECT_FALSE(P256PrivateKey::fromRaw(std::vector<std::uint8_t>(33, 1)));
    std::vector<std::uint8_t> one(32, 0);
    one.back() = 1;
    // Both ends of the accepted range, 1 and n - 1, must be taken.
    EXPECT_TRUE(P256PrivateKey::fromRaw(one));
    EXPECT_TRUE(P256PrivateKey::fromRaw(withLastByte(kN, -1)));
}

TEST(P256PrivateKey, SignaturesVerifyAreLowSAndBindTheMessage) {
    auto key = P256PrivateKey::generate();
    // Each round signs a new message with the same key, so many s values pass through the low-S
    // check rather than one that might be low by chance.
    for (int i = 0; i < 32; ++i) {
        const std::string message = "message " + std::to_string(i);
        const auto sig = key.sign(message);
        EXPECT_TRUE(EcdsaSignature::isLowS(sig));
        EXPECT_TRUE(key.publicKey().verify(message, sig));
        // Appending one character must break verification, and a second random key must not accept
        // the signature.
        EXPECT_FALSE(key.publicKey().verify(message + ".", sig));
        auto other = P256PrivateKey::generate();
        EXPECT_FALSE(other.publicKey().verify(message, sig));
    }
}

TEST(P256PrivateKey, EmptyMessagesSignAndVerify) {
    auto key = P256PrivateKey::generate();
    // A default string_view is empty with a null data pointer, and both sign and verify must
    // handle it.
    const auto sig = key.sign(std::string_view());
    EXPECT_TRUE(key.publicKey().verify(std::string_view(), sig));
}

TEST(P256PrivateKey, CompactGenerationAlwaysGivesTheSmallerY) {
    for (int i = 0; i < 24; ++i) {
        // Generation is random, so the compactness check is repeated to keep a single lucky draw
        // from hiding a failure.
        auto key = P256PrivateKey::generateCompact();
        EXPECT_TRUE(P256PrivateKey::isCompact(key.publicKey()));
    }
}

TEST(P256PrivateKey, NegatingTheScalarFlipsCompactness) {
    // (n - d)G = (x, p - y): exactly one of the two is compact.
    auto d = hex(kD);
    auto n = hex(kN);
    std::vector<std::uint8_t> neg(32);
    int borrow = 0;
    // Schoolbook subtraction n - d, starting from the least significant byte. A negative v sets
    // borrow for the next byte and adds 256 back; for example, the last bytes give 0x51 - 0x21 =
    // 0x30 with no borrow.
    for (int i = 31; i >= 0; --i) {
        int v = int(n[i]) - int(d[i]) - borrow;
        borrow = v < 0;
        neg[i] = std::uint8_t(v + (borrow ? 256 : 0));
    }
    auto a = P256PrivateKey::fromRaw(d);
    auto b = P256PrivateKey::fromRaw(neg);
    ASSERT_TRUE(a && b);
    const auto pa = a->publicKey().x963();
    const auto pb = b->publicKey().x963();
    // Byte 0 is the 04 prefix, bytes 1..32 are x and bytes 33..64 are y.
    EXPECT_TRUE(std::equal(pa.begin() + 1, pa.begin() + 33, pb.begin() + 1));  // same x
    EXPECT_FALSE(std::equal(pa.begin() + 33, pa.end(), pb.begin() + 33));      // other y
    EXPECT_NE(P256PrivateKey::isCompact(a->publicKey()), P256PrivateKey::isCompact(b->publicKey()));
}

TEST(P256PublicKey, AcceptsOnlyUncompressedPointsOnTheCurve) {
    EXPECT_TRUE(P256PublicKey::fromX963(hex("04" + kUx + kUy)));
    EXPECT_FALSE(P256PublicKey::fromX963(withLastByte("04" + kUx + kUy, 1)));  // off the curve
    EXPECT_FALSE(P256PublicKey::fromX963(hex("05" + kUx + kUy)));
    EXPECT_FALSE(P256PublicKey::fromX963(hex("03" + kUx)));                    // compressed
    EXPECT_FALSE(P256PublicKey::fromX963(hex(kUx + kUy)));                     // 64 bytes
    EXPECT_FALSE(P256PublicKey::fromX963(hex("04" + std::string(128, '0'))));  // not a point
}

TEST(EcdsaSignature, LowSBoundaryIsHalfTheOrder) {
    // Sixty-four '1' digits form r, and s is exactly floor(n/2), the largest s still counted as
    // low.
    auto atHalf = hex(std::string(64, '1') + kHalfN);
    auto aboveHalf = withLastByte(std::string(64, '1') + kHalfN, 1);
    EXPECT_TRUE(EcdsaSignature::isLowS(atHalf));
    EXPECT_FALSE(EcdsaSignature::isLowS(aboveHalf));
    EcdsaSignature::Raw raw{};
    std::copy(aboveHalf.begin(), aboveHalf.end(), raw.begin());
    // Normalizing s = floor(n/2) + 1 replaces it with n - s. Because n is odd, that equals
    // floor(n/2), so the result matches atHalf byte for byte.
    EXPECT_EQ(toHex(EcdsaSignature::normalizeLowS(raw)), toHex(atHalf));
}

TEST(EcdsaSignature, HighSFormStillVerifiesAsPlainEcdsa) {
    auto key = P256PrivateKey::generate();
    const auto low = key.sign(std::string_view("text"));
    // r || (n - s) is the same signature in its other form.
    auto n = hex(kN);
    // Keeps r unchanged and rewrites only the s half (bytes 32..63) as n - s, using the same
    // borrow loop as the negation test.
    EcdsaSignature::Raw high = low;
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int v = int(n[i]) - int(low[32 + i]) - borrow;
        borrow = v < 0;
        high[32 + i] = std::uint8_t(v + (borrow ? 256 : 0));
    }
    EXPECT_FALSE(EcdsaSignature::isLowS(high));
    // Plain verification accepts the high-S twin, so it does not require low-S. normalizeLowS maps
    // the twin back to exactly the signature that sign produced.
    EXPECT_TRUE(key.publicKey().verify(std::string_view("text"), high));
    EXPECT_EQ(EcdsaSignature::normalizeLowS(high), low);
}

TEST(EcdsaSignature, DerRoundTripsAndRefusesLooseEncodings) {
    auto key = P256PrivateKey::generate();
    const auto raw = key.sign(std::string_view("der"));
    auto der = EcdsaSignature::rawToDer(raw);
    ASSERT_TRUE(der);
    auto back = EcdsaSignature::derToRaw(*der);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, raw);
    // verifyDer takes the message as a byte span, and the three bytes exclude the literal's
    // terminating NUL.
    EXPECT_TRUE(key.publicKey().verifyDer(std::span(reinterpret_cast<const std::uint8_t*>("der"), 3), *der));

    auto trailing = *der;
    trailing.push_back(0);
    EXPECT_FALSE(EcdsaSignature::derToRaw(trailing));
    // The same SEQUENCE with its length in long form is BER, not DER.
    std::vector<std::uint8_t> longForm = {0x30, 0x81, (*der)[1]};
    longForm.insert(longForm.end(), der->begin() + 2, der->end());
    EXPECT_FALSE(EcdsaSignature::derToRaw(longForm));
    EXPECT_FALSE(EcdsaSignature::derToRaw({}));
    // rawToDer needs exactly 64 bytes, so 63 is refused.
    EXPECT_FALSE(EcdsaSignature::rawToDer(std::vector<std::uint8_t>(63, 1)));
}

TEST(EcdsaSignature, RangeCheckRefusesZeroAndTheOrder) {
    auto key = P256PrivateKey::generate();
    const auto raw = key.sign(std::string_view("range"));
    EXPECT_TRUE(EcdsaSignature::inRange(raw));
    auto zeroR = raw;
    // Zeroing the r half gives r = 0, which is outside 1..n-1, so both inRange and verify must
    // refuse it.
    std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
    EXPECT_FALSE(EcdsaSignature::inRange(zeroR));
    EXPECT_FALSE(key.publicKey().verify(std::string_view("range"), zeroR));
    auto nS = raw;
    auto n = hex(kN);
    // s = n is one past the top of the valid range.
    std::copy(n.begin(), n.end(), nS.begin() + 32);
    EXPECT_FALSE(EcdsaSignature::inRange(nS));
    EXPECT_FALSE(key.publicKey().verify(std::string_view("range"), nS));
}

}  // namespace
