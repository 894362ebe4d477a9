/*
 * Tests RsaPublicKey parsing of PKCS#1 DER public keys and its PKCS#1 v1.5 SHA-256 signature
 * check. Wycheproof 2048-bit vectors supply each group's key together with the expected verdict
 * for every test. The same file supplies malformed inputs for the parser. Hand-built DER keys with
 * tiny, zero or negative fields check that degenerate keys never verify and never crash.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/RsaPublicKey.h"

using crypto::RsaPublicKey;

namespace {

// Decodes two hex digits per byte. A lone trailing digit is dropped, and a non-hex pair makes
// stoul throw.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Returns JSON null when the environment variable is unset or the file cannot be opened, so each
// test can assert on is_null with its own message. A malformed file throws from parse instead.
nlohmann::json rsaSignatureVectors() {
    const char* shared = std::getenv("QUILLON_SHARED_DIR");
    if (shared == nullptr) return nullptr;
    std::ifstream in(std::string(shared) + "/testdata/wycheproof/rsa_signature_2048_sha256_test.json");
    if (!in) return nullptr;
    return nlohmann::json::parse(in);
}

TEST(RsaPublicKey, AgreesWithWycheproofPkcs1Sha256Vectors) {
    auto vectors = rsaSignatureVectors();
    ASSERT_FALSE(vectors.is_null()) << "QUILLON_SHARED_DIR must point at the shared test data";
    int checked = 0;
    for (const auto& group : vectors.at("testGroups")) {
        auto der = fromHex(group.at("publicKeyAsn").get<std::string>());
        auto key = RsaPublicKey::fromPkcs1Der(der);
        ASSERT_TRUE(key.has_value());
        // bits() must match the group's declared key size.
        EXPECT_EQ(key->bits(), group.at("keySize").get<int>());
        for (const auto& test : group.at("tests")) {
            auto msg = fromHex(test.at("msg").get<std::string>());
            auto sig = fromHex(test.at("sig").get<std::string>());
            const auto result = test.at("result").get<std::string>();
            const bool verified = key->verifyPkcs1Sha256(msg, sig);
            // A result other than valid or invalid is counted but not asserted either way.
            if (result == "valid") {
                EXPECT_TRUE(verified) << "tcId " << test.at("tcId");
            } else if (result == "invalid") {
                EXPECT_FALSE(verified) << "tcId " << test.at("tcId") << " " << test.at("comment");
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(RsaPublicKey, RefusesBytesThatAreNotOnePkcs1Key) {
    auto vectors = rsaSignatureVectors();
    ASSERT_FALSE(vectors.is_null());
    const auto& group = vectors.at("testGroups").at(0);
    auto der = fromHex(group.at("publicKeyAsn").get<std::string>());
    // publicKeyDer holds the same key wrapped as a SubjectPublicKeyInfo, which fromPkcs1Der must
    // refuse.
    auto spki = fromHex(group.at("publicKeyDer").get<std::string>());

    auto trailing = der;
    trailing.push_back(0);
    auto truncated = der;
    truncated.pop_back();

    EXPECT_FALSE(RsaPublicKey::fromPkcs1Der({}).has_value());
    EXPECT_FALSE(RsaPublicKey::fromPkcs1Der(trailing).has_value());
    EXPECT_FALSE(RsaPublicKey::fromPkcs1Der(truncated).has_value());
    EXPECT_FALSE(RsaPublicKey::fromPkcs1Der(spki).has_value()) << "a SubjectPublicKeyInfo is not PKCS#1";
    // An empty SEQUENCE is well-formed DER, but it holds no modulus or exponent.
    EXPECT_FALSE(RsaPublicKey::fromPkcs1Der(std::vector<std::uint8_t>{0x30, 0x00}).has_value());
}

TEST(RsaPublicKey, DegenerateKeysNeverVerify) {
    // SEQUENCE { INTEGER n, INTEGER e } with tiny or zero values: whatever OpenSSL makes of them,
    // nothing may verify and nothing may crash.
    const std::vector<std::vector<std::uint8_t>> keys = {
        {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x03},              // n = 0
        {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x03},              // n = 1
        {0x30, 0x08, 0x02, 0x03, 0x01, 0x00, 0x01, 0x02, 0x01, 0x00},  // e = 0
        {0x30, 0x06, 0x02, 0x01, 0xff, 0x02, 0x01, 0x03},              // negative n
    };
    const std::vector<std::uint8_t> msg = {'a'};
    // The signatures tried are empty, one zero byte, one 0x01 byte, and 256 zero bytes (the byte
    // length of a 2048-bit modulus).
    const std::vector<std::vector<std::uint8_t>> sigs = {{}, {0x00}, {0x01}, std::vector<std::uint8_t>(256, 0)};
    for (const auto& der : keys) {
        auto key = RsaPublicKey::fromPkcs1Der(der);
        // Parsing may refuse a degenerate key outright; only keys it accepts go on to the
        // signature checks.
        if (!key) continue;
        for (const auto& sig : sigs) EXPECT_FALSE(key->verifyPkcs1Sha256(msg, sig));
    }
}

}  // namespace
