/*
 * Tests the seal used on the local pairing messages: AES-GCM with a 16-byte key and the associated
 * data "vcl2|id|direction", which ties each body to one request and one message direction. A body
 * is a 12-byte nonce followed by ciphertext and tag, which makes it 28 bytes longer than the
 * plaintext. A frame puts a 4-byte big-endian length in front of the body, and bodyLength checks
 * that length. Any opening failure, a key of another size, or a random source that cannot give a
 * nonce throws "sealed_invalid"; a plaintext too large for a frame throws "frame_too_long".
 */
#include "vellicor/local/LocalSeal.h"

// The test swaps the process's random source through the old method table to make it fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/AesGcm.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/PairingDrivers.h"

namespace vellicor {
namespace {

using crypto::AesGcm;

const Bytes kSealKey(16, 0x42);
const std::string kSealId = "AAAAAAAAAAAAAAAAAAAAAA";

using testing::codeOf;

TEST(LocalSealTest, AssociatedDataBindsIdAndDirection) {
    const Bytes aad = LocalSeal::aad("abc", "reply");
    // The version tag, id and direction are joined with "|", so a body sealed for one id or
    // direction fails to open under any other.
    EXPECT_EQ(std::string(aad.begin(), aad.end()), "vcl2|abc|reply");
}

TEST(LocalSealTest, BodyIsNonceCiphertextTagAndOpensWithTheSameIdAndDirection) {
    const Bytes plaintext = bytesOf(R"({"v":1})");
    const Bytes body = LocalSeal::sealBody(plaintext, kSealKey, kSealId, LocalSeal::kOpen);
    // The 28 extra bytes are the 12-byte nonce plus the 16-byte tag.
    ASSERT_EQ(body.size(), plaintext.size() + 28);
    // The combined layout: any standard AES-GCM opens it given nonce and associated data.
    const auto opened =
        AesGcm::open(kSealKey, std::span(body).first(12), std::span(body).subspan(12), LocalSeal::aad(kSealId, "open"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plaintext);
    EXPECT_EQ(LocalSeal::openBody(body, kSealKey, kSealId, LocalSeal::kOpen), plaintext);
}

TEST(LocalSealTest, FrameSizesAtTheLimit) {
    const Bytes largest(LocalSeal::kMaxPlaintext, 'x');
    // 16356 is the 16384-byte body limit minus the 28 bytes the seal adds.
    ASSERT_EQ(largest.size(), 16356u);
    const Bytes frame = LocalSeal::seal(largest, kSealKey, kSealId, LocalSeal::kReply);
    // A 4-byte length header followed by the 16384-byte body.
    EXPECT_EQ(frame.size(), 16388u);
    EXPECT_EQ(LocalSeal::bodyLength(std::span(frame).first(4)), 16384u);

    const Bytes tooLarge(16357, 'x');
    // One byte more is refused by both sealBody and seal.
    EXPECT_EQ(codeOf([&] { LocalSeal::sealBody(tooLarge, kSealKey, kSealId, LocalSeal::kReply); }), "frame_too_long");
    EXPECT_EQ(codeOf([&] { LocalSeal::seal(tooLarge, kSealKey, kSealId, LocalSeal::kReply); }), "frame_too_long");
}

TEST(LocalSealTest, EmptyPlaintextMakesA28ByteBody) {
    const Bytes frame = LocalSeal::seal({}, kSealKey, kSealId, LocalSeal::kTaken);
    ASSERT_EQ(frame.size(), 32u);
    // The header is the body length in big-endian order, so 28 is written as 0x1C in the last
    // byte.
    EXPECT_THAT(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4), ::testing::ElementsAre(0, 0, 0, 0x1C));
    EXPECT_TRUE(LocalSeal::openBody(std::span(frame).subspan(4), kSealKey, kSealId, LocalSeal::kTaken).empty());
}

TEST(LocalSealTest, FreshNonceEveryTime) {
    const Bytes plaintext = bytesOf("same");
    const Bytes a = LocalSeal::sealBody(plaintext, kSealKey, kSealId, LocalSeal::kHello);
    const Bytes b = LocalSeal::sealBody(plaintext, kSealKey, kSealId, LocalSeal::kHello);
    // Two seals of the same text differ because each draws a new nonce, and both still open.
    EXPECT_NE(a, b);
    EXPECT_EQ(LocalSeal::openBody(a, kSealKey, kSealId, LocalSeal::kHello), plaintext);
    EXPECT_EQ(LocalSeal::openBody(b, kSealKey, kSealId, LocalSeal::kHello), plaintext);
}

TEST(LocalSealTest, HeaderLengths) {
    struct Case {
        Bytes header;
        std::string code;  // empty: accepted
        std::size_t length;
    };
    // 0x00004000, which is 16384, is the largest length accepted, and zero is accepted too. 16385
    // and anything higher, including lengths with the top bit set, give "frame_too_long". A header
    // of any size other than four bytes gives "sealed_invalid".
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x40, 0x00}, "", 16384},
        {{0x00, 0x00, 0x00, 0x00}, "", 0},
        {{0x00, 0x00, 0x00, 0x1C}, "", 28},
        {{0x00, 0x00, 0x40, 0x01}, "frame_too_long", 0},
        {{0x80, 0x00, 0x00, 0x00}, "frame_too_long", 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "frame_too_long", 0},
        {{0x00, 0x00, 0x40}, "sealed_invalid", 0},
        {{0x00, 0x00, 0x00, 0x10, 0x00}, "sealed_invalid", 0},
        {{}, "sealed_invalid", 0},
    };
    for (const auto& c : cases) {
        if (c.code.empty()) {
            EXPECT_EQ(LocalSeal::bodyLength(c.header), c.length);
        } else {
            EXPECT_EQ(codeOf([&] { LocalSeal::bodyLength(c.header); }), c.code) << c.header.size();
        }
    }
}

TEST(LocalSealTest, EveryOpeningFailureIsSealedInvalid) {
    const Bytes plaintext = bytesOf(R"({"v":1,"id":"x","s":"none"})");
    const Bytes body = LocalSeal::sealBody(plaintext, kSealKey, kSealId, LocalSeal::kOpen);

    // A wrong direction, id or key, an empty body, one shorter than 28 bytes, and a truncated body
    // all fail with the same code.
    EXPECT_EQ(codeOf([&] { LocalSeal::openBody(body, kSealKey, kSealId, LocalSeal::kReply); }), "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalSeal::openBody(body, kSealKey, "BBBBBBBBBBBBBBBBBBBBBA", LocalSeal::kOpen); }),
              "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalSeal::openBody(body, Bytes(16, 0x43), kSealId, LocalSeal::kOpen); }), "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalSeal::openBody({}, kSealKey, kSealId, LocalSeal::kOpen); }), "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalSeal::openBody(Bytes(27, 0), kSealKey, kSealId, LocalSeal::kOpen); }),
              "sealed_invalid");
    EXPECT_EQ(codeOf([&] {
                  LocalSeal::openBody(std::span(body).first(body.size() - 1), kSealKey, kSealId, LocalSeal::kOpen);
              }),
              "sealed_invalid");
    // Flips every seventh bit, so damage lands in the nonce, the ciphertext and the tag without
    // trying every single bit.
    for (std::size_t bit = 0; bit < body.size() * 8; bit += 7) {
        Bytes damaged = body;
        // bit / 8 picks the byte and bit % 8 the bit inside it; for example, bit 21 flips the 0x20
        // bit of byte 2.
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(codeOf([&] { LocalSeal::openBody(damaged, kSealKey, kSealId, LocalSeal::kOpen); }), "sealed_invalid")
            << "bit " << bit;
    }
}

TEST(LocalSealTest, KeysOtherThan16BytesAreRefusedBothWays) {
    const Bytes body = LocalSeal::sealBody(bytesOf("x"), kSealKey, kSealId, LocalSeal::kOpen);
    // 24 and 32 are valid AES key sizes as well, yet only 16 bytes is taken, for sealing and
    // opening alike.
    for (std::size_t size : {0u, 15u, 17u, 24u, 32u}) {
        const Bytes key(size, 1);
        EXPECT_EQ(codeOf([&] { LocalSeal::sealBody(bytesOf("x"), key, kSealId, LocalSeal::kOpen); }), "sealed_invalid");
        EXPECT_EQ(codeOf([&] { LocalSeal::seal(bytesOf("x"), key, kSealId, LocalSeal::kOpen); }), "sealed_invalid");
        EXPECT_EQ(codeOf([&] { LocalSeal::openBody(body, key, kSealId, LocalSeal::kOpen); }), "sealed_invalid");
    }
}

// Every sealing failure is a pairing error: a random source that cannot give a nonce fails the
// seal with "sealed_invalid", not with an error of another kind.
TEST(LocalSealTest, FailingRandomSourceIsSealedInvalid) {
    static RAND_METHOD failing{};
    // The captureless lambdas convert to the plain function pointers the table holds, and every
    // other entry stays null.
    failing.bytes = [](unsigned char*, int) { return 0; };
    failing.status = [] { return 0; };
    struct Restore {
        // Puts the default random method back when the test ends, even after an early return from
        // a failed assertion, so later tests get working random bytes.
        ~Restore() { RAND_set_rand_method(RAND_OpenSSL()); }
    } restore;
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    EXPECT_EQ(codeOf([&] { LocalSeal::sealBody(bytesOf("x"), kSealKey, kSealId, LocalSeal::kOpen); }),
              "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalSeal::seal(bytesOf("x"), kSealKey, kSealId, LocalSeal::kOpen); }), "sealed_invalid");
}

}  // namespace
}  // namespace vellicor
