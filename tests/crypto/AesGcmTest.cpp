/*
 * Tests AesGcm::seal and open, where sealed output is the ciphertext followed by the tag. Known
 * answers come from the Wycheproof JSON under QUILLON_SHARED_DIR. Further tests cover size
 * rejection, empty plaintext, truncated input, and flipping every single bit.
 */
#include "crypto/AesGcm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using crypto::AesGcm;
using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time; an odd final digit is skipped.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns a null JSON value when the variable is unset or the file cannot be opened, which the
// test turns into a failed assertion.
nlohmann::json aesGcmVectors() {
    const char* shared = std::getenv("QUILLON_SHARED_DIR");
    if (!shared) return {};
    std::ifstream in(std::string(shared) + "/testdata/wycheproof/aes_gcm_test.json");
    if (!in) return {};
    return nlohmann::json::parse(in);
}

// Every Wycheproof case with a 96-bit nonce and a 128-bit tag: valid ones seal to exactly the
// expected ciphertext and tag through the fixed-nonce path and open again; invalid ones (all
// of them tampered tags or ciphertexts) must not open.
TEST(AesGcmTest, WycheproofVectorsWith96BitNonces) {
    const auto doc = aesGcmVectors();
    ASSERT_FALSE(doc.is_null()) << "set QUILLON_SHARED_DIR to the shared directory";
    int checked128 = 0;
    for (const auto& group : doc.at("testGroups")) {
        // Only groups whose sizes match the 12-byte nonce and 16-byte tag this test covers are
        // kept.
        if (group.at("ivSize") != 96 || group.at("tagSize") != 128) continue;
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            const Bytes key = hex(t.at("key")), iv = hex(t.at("iv")), aad = hex(t.at("aad"));
            const Bytes msg = hex(t.at("msg"));
            const Bytes sealed = concat(hex(t.at("ct")), hex(t.at("tag")));
            const auto opened = AesGcm::open(key, iv, sealed, aad);
            if (t.at("result") == "valid") {
                // Sealing with a given nonce is deterministic, so it must reproduce the vector's
                // ciphertext and tag byte for byte.
                EXPECT_EQ(AesGcm::seal(key, iv, msg, aad), sealed);
                ASSERT_TRUE(opened.has_value());
                EXPECT_EQ(*opened, msg);
            } else {
                EXPECT_FALSE(opened.has_value());
            }
            // Ensures at least one AES-128 case ran, not just other key sizes.
            if (key.size() == 16) ++checked128;
        }
    }
    EXPECT_GT(checked128, 0) << "no AES-128 vectors were found";
}

TEST(AesGcmTest, RefusesWrongKeyAndNonceSizes) {
    const Bytes nonce(12, 1), msg{1, 2, 3};
    // Lengths around the 16- and 32-byte keys, plus zero. seal throws on them, while open reports
    // failure as an empty optional.
    for (std::size_t size : {0u, 15u, 17u, 31u, 33u}) {
        const Bytes key(size, 7);
        EXPECT_THROW(AesGcm::seal(key, nonce, msg, {}), AesGcm::Error) << size;
        EXPECT_FALSE(AesGcm::open(key, nonce, Bytes(32, 0), {}).has_value()) << size;
    }
    const Bytes key(16, 7);
    // Lengths around the 12-byte nonce the other tests use.
    for (std::size_t size : {0u, 8u, 11u, 13u, 16u}) {
        const Bytes badNonce(size, 1);
        EXPECT_THROW(AesGcm::seal(key, badNonce, msg, {}), AesGcm::Error) << size;
        EXPECT_FALSE(AesGcm::open(key, badNonce, Bytes(32, 0), {}).has_value()) << size;
    }
}

TEST(AesGcmTest, EmptyPlaintextGivesTagOnlyAndShortInputNeverOpens) {
    const Bytes key(16, 3), nonce(12, 4), aad{'a'};
    const Bytes sealed = AesGcm::seal(key, nonce, {}, aad);
    // With no plaintext, the output is the tag alone; dropping its last byte, or passing nothing,
    // must not open.
    ASSERT_EQ(sealed.size(), AesGcm::kTagSize);
    const auto opened = AesGcm::open(key, nonce, sealed, aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
    EXPECT_FALSE(AesGcm::open(key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad).has_value());
    EXPECT_FALSE(AesGcm::open(key, nonce, {}, aad).has_value());
}

TEST(AesGcmTest, AssociatedDataAndEveryBitAreAuthenticated) {
    const Bytes key(16, 9), nonce(12, 2), msg{'h', 'e', 'l', 'l', 'o'}, aad{'x', 'y'};
    const Bytes sealed = AesGcm::seal(key, nonce, msg, aad);
    EXPECT_FALSE(AesGcm::open(key, nonce, sealed, Bytes{'x', 'z'}).has_value());
    EXPECT_FALSE(AesGcm::open(key, nonce, sealed, {}).has_value());
    // Bit i lives in byte i / 8 at position i % 8. For example, i = 13 flips bit 5 of byte 1. The
    // 5-byte message plus the tag are all covered.
    for (std::size_t i = 0; i < sealed.size() * 8; ++i) {
        Bytes damaged = sealed;
        damaged[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_FALSE(AesGcm::open(key, nonce, damaged, aad).has_value()) << "bit " << i;
    }
}

}  // namespace
