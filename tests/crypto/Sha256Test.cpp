/*
 * Checks Sha256 on the FIPS 180-2 examples, hashing each in one call and again one byte at a time.
 * It also checks that SecureRandom returns the requested length and gives different bytes on two
 * calls.
 */
#include <gtest/gtest.h>

#include "crypto/CryptoTestHex.h"
#include "crypto/SecureRandom.h"
#include "crypto/Sha256.h"

using crypto::SecureRandom;
using crypto::Sha256;
using cryptotest::toHex;

namespace {

struct Vector {
    std::string input;
    std::string digest;
};

// gtest uses this to print a parameter, and only the first 12 input characters are shown to keep
// failure output short.
void PrintTo(const Vector& v, std::ostream* os) { *os << '"' << v.input.substr(0, 12) << '"'; }

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, OneShotAndPiecewiseAgree) {
    const auto& v = GetParam();
    EXPECT_EQ(toHex(Sha256::digest(v.input)), v.digest);
    Sha256 h;
    // One-byte updates cross every block boundary, including in the 56-byte message whose padding
    // spills into a second block.
    for (char c : v.input) h.update(std::string_view(&c, 1));
    EXPECT_EQ(toHex(h.finish()), v.digest);
}

// FIPS 180-2 examples.
INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    ::testing::Values(Vector{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      Vector{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}));

TEST(SecureRandom, GivesTheAskedLengthAndDiffersBetweenCalls) {
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
    const auto a = SecureRandom::bytes(32);
    const auto b = SecureRandom::bytes(32);
    ASSERT_EQ(a.size(), 32u);
    // Two equal 32-byte random draws are practically impossible, so equality points to a repeating
    // source.
    EXPECT_NE(a, b);
}

}  // namespace
