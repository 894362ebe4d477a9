/*
 * Runs the Wycheproof P-256 ECDSA files through P256PublicKey. Each group's uncompressed key is
 * parsed with fromX963, each case is verified, and valid and refused cases are tallied per file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "crypto/CryptoTestHex.h"
#include "crypto/P256PublicKey.h"

using crypto::P256PublicKey;
using cryptotest::hex;

namespace {

// Throws rather than returning empty, so a missing directory or file fails the test.
nlohmann::json loadVectors(const std::string& name) {
    const char* shared = std::getenv("QUILLON_SHARED_DIR");
    if (!shared) throw std::runtime_error("QUILLON_SHARED_DIR is not set");
    std::ifstream in(std::string(shared) + "/testdata/wycheproof/" + name);
    if (!in) throw std::runtime_error("cannot open " + name);
    return nlohmann::json::parse(in);
}

// Counts of each kind, so a test can require that both valid and rejected cases were exercised.
struct Tally {
    int valid = 0;
    int invalid = 0;
};

// Every "valid" case verifies and every other case is refused. The files hold no
// "acceptable" cases; were one to appear, refusing it is the strict reading, so it is held
// to the "invalid" rule.
template <class Verify>
Tally runFile(const std::string& name, Verify verify) {
    const auto doc = loadVectors(name);
    Tally tally;
    for (const auto& group : doc.at("testGroups")) {
        const auto keyBytes = hex(group.at("publicKey").at("uncompressed").get<std::string>());
        const auto key = P256PublicKey::fromX963(keyBytes);
        for (const auto& test : group.at("tests")) {
            const auto msg = hex(test.at("msg").get<std::string>());
            const auto sig = hex(test.at("sig").get<std::string>());
            const auto result = test.at("result").get<std::string>();
            // If the group's key fails to parse, every case in the group counts as refused, so its
            // valid cases fail.
            const bool ok = key && verify(*key, msg, sig);
            const auto id = test.at("tcId").get<int>();
            if (result == "valid") {
                EXPECT_TRUE(ok) << name << " tcId " << id << " " << test.at("comment");
                ++tally.valid;
            } else {
                EXPECT_FALSE(ok) << name << " tcId " << id << " " << test.at("comment");
                ++tally.invalid;
            }
        }
    }
    return tally;
}

// This file's signatures are fixed-width values checked through verify.
TEST(EcdsaWycheproof, RawSignatures) {
    auto tally = runFile("ecdsa_secp256r1_sha256_p1363_test.json",
                         [](const P256PublicKey& k, const auto& m, const auto& s) { return k.verify(m, s); });
    EXPECT_GT(tally.valid, 0);
    EXPECT_GT(tally.invalid, 0);
}

// This file holds DER-encoded signatures checked through verifyDer.
TEST(EcdsaWycheproof, DerSignatures) {
    auto tally = runFile("ecdsa_secp256r1_sha256_test.json",
                         [](const P256PublicKey& k, const auto& m, const auto& s) { return k.verifyDer(m, s); });
    EXPECT_GT(tally.valid, 0);
    EXPECT_GT(tally.invalid, 0);
}

}  // namespace
