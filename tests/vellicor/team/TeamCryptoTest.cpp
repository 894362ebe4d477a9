/*
 * Tests the team crypto helpers: name normalisation and hashing, SHA-256 over a prefix and data,
 * AES-GCM seal and open in a combined form, PBKDF2 on normalised passwords, NFKC scalar counting,
 * and zeroising of TeamSecret. Refusals are checked through codeOf, which gives the error code a
 * call throws. A table-driven suite covers normalisation case by case. Another test replays the
 * Wycheproof AES-GCM file and needs QUILLON_SHARED_DIR to find it.
 */
#include <gtest/gtest.h>

#include "vellicor/team/ErrorCode.h"

#include <cstdlib>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamCrypto.h"
#include "vellicor/team/TeamSecret.h"

namespace vellicor {
namespace {

// Turns hex text into bytes two digits at a time, so "0a1" gives {0x0a}. The loop needs i + 1 <
// size, so a lone trailing digit is dropped, and std::stoi throws on a non-hex pair.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

using teamtest::codeOf;

// One row of the normalisation table; an empty expected means norm must refuse the input with
// "name_invalid".
struct NormCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected;  // none: "name_invalid"
};

// Lets gtest print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const NormCase& c, std::ostream* os) { *os << c.name; }

class TeamNorm : public ::testing::TestWithParam<NormCase> {};

TEST_P(TeamNorm, GivesTheCanonicalNameOrRefusesIt) {
    const auto& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(TeamCrypto::norm(c.input), *c.expected);
    } else {
        EXPECT_EQ(codeOf([&] { TeamCrypto::norm(c.input); }), "name_invalid");
    }
}

// The 32 and 33 rows set the length limit at 32; control characters (bell, delete, C1, NUL), empty
// or all-space input and invalid UTF-8 are refused, while every other space kind folds to one
// ASCII space.
INSTANTIATE_TEST_SUITE_P(Table, TeamNorm,
                         ::testing::Values(
                             // Tab, two ideographic spaces, a word, a line break, three spaces, a word, no-break space.
                             NormCase{"mixed_spaces", "\t\u3000\u3000Alpha\n   Beta\u00A0", "alpha beta"},
                             NormCase{"fullwidth_capitals", "\uFF21\uFF22\uFF23", "abc"},
                             NormCase{"capital_a_diaeresis_stays", "\u00C4rger", "\u00C4rger"},
                             NormCase{"nel_and_tab_are_space", "a\u0085b\tc", "a b c"},
                             NormCase{"other_spaces_fold", "a\u2028\u205F\u1680b", "a b"},
                             NormCase{"bell", "a\u0007b", std::nullopt}, NormCase{"delete", "a\u007Fb", std::nullopt},
                             NormCase{"c1_control", "a\u0090b", std::nullopt},
                             NormCase{"nul", std::string("a\0b", 3), std::nullopt},
                             NormCase{"thirty_two", std::string(32, 'x'), std::string(32, 'x')},
                             NormCase{"thirty_three", std::string(33, 'x'), std::nullopt},
                             // "q" + combining dot below + dot above: NFKC composes nothing, three scalars each.
                             NormCase{"uncomposed_marks_count",
                                      [] {
                                          std::string s;
                                          // Each repetition is one letter and two marks, so 11
                                          // repetitions are 33 scalars, which is over the 32 limit
                                          // even though nothing composes.
                                          for (int i = 0; i < 11; ++i) s += "q\u0323\u0307";
                                          return s;
                                      }(),
                                      std::nullopt},
                             NormCase{"empty", "", std::nullopt},
                             NormCase{"only_spaces", " \t\u3000\u00A0", std::nullopt},
                             NormCase{"not_utf8", "a\xFF", std::nullopt}));

// The hash depends only on the normalised name, so runs of spaces, tabs, ideographic spaces and
// ASCII case do not change it. It is 43 characters with no '=' padding.
TEST(TeamCryptoTest, NameHashIgnoresSpacingAndAsciiCase) {
    const auto a = TeamCrypto::nameHash("quillon", "team", "Alice  Smith");
    EXPECT_EQ(a, TeamCrypto::nameHash("quillon", "team", "\talice smith\u3000"));
    EXPECT_EQ(a.size(), 43u);
    EXPECT_EQ(a.find('='), std::string::npos);
    // Changing the team or the app changes the hash, so the hash is bound to both of them as well
    // as to the name.
    EXPECT_NE(a, TeamCrypto::nameHash("quillon", "team2", "alice smith"));
    EXPECT_NE(a, TeamCrypto::nameHash("quillon2", "team", "alice smith"));
    // A name that is blank after normalisation is refused before any hashing.
    EXPECT_EQ(codeOf([] { TeamCrypto::nameHash("quillon", "team", " "); }), "name_invalid");
}

TEST(TeamCryptoTest, ShaHashesThePrefixThenTheData) {
    const Bytes data = {1, 2, 3};
    EXPECT_EQ(TeamCrypto::sha("vct1/enc|", data).size(), 32u);
    // SHA-256("abc")
    EXPECT_EQ(TeamCrypto::sha("a", Bytes{'b', 'c'}),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The one-argument form hashes the prefix alone, so splitting the same bytes between prefix
    // and data gives the same digest.
    EXPECT_EQ(TeamCrypto::sha("abc"), TeamCrypto::sha("a", Bytes{'b', 'c'}));
}

// seal accepts only a 32-byte key and a 12-byte nonce; 16- and 33-byte keys and 11- and 16-byte
// nonces all throw "internal".
TEST(TeamCryptoTest, SealRefusesKeyAndNonceSizesAndWritesTheCombinedForm) {
    const Bytes key(32, 7), nonce(12, 9), plain = {1, 2, 3, 4};
    for (const auto& [k, n] : {std::pair{Bytes(16, 7), nonce}, std::pair{key, Bytes(11, 9)},
                               std::pair{key, Bytes(16, 9)}, std::pair{Bytes(33, 7), nonce}}) {
        EXPECT_EQ(codeOf([&] { TeamCrypto::seal(plain, k, n, "aad"); }), "internal");
    }
    const auto sealed = TeamCrypto::seal(plain, key, nonce, "aad");
    // The combined form is the 12-byte nonce, a ciphertext as long as the plaintext, and a 16-byte
    // tag, so 4 bytes of plaintext seal to 32.
    ASSERT_EQ(sealed.size(), plain.size() + 28);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin()));
    EXPECT_EQ(TeamCrypto::open(sealed, key, "aad"), plain);
    // An empty plaintext still yields nonce plus tag, 28 bytes, and it opens back to an empty
    // result rather than to none.
    EXPECT_EQ(TeamCrypto::seal({}, key, nonce, "").size(), 28u);
    EXPECT_EQ(TeamCrypto::open(TeamCrypto::seal({}, key, nonce, ""), key, ""), Bytes{});
}

TEST(TeamCryptoTest, OpenGivesNoneForAnyChange) {
    const Bytes key(32, 7), nonce(12, 9), plain = {1, 2, 3, 4};
    const auto sealed = TeamCrypto::seal(plain, key, nonce, "aad");
    EXPECT_EQ(TeamCrypto::open(sealed, key, "aae"), std::nullopt);
    EXPECT_EQ(TeamCrypto::open(sealed, Bytes(32, 8), "aad"), std::nullopt);
    // Unlike seal, open reports a wrongly sized key as none instead of throwing.
    EXPECT_EQ(TeamCrypto::open(sealed, Bytes(16, 7), "aad"), std::nullopt);
    // Flipping one bit anywhere, in the nonce, the ciphertext or the tag, must make open fail.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_EQ(TeamCrypto::open(changed, key, "aad"), std::nullopt) << i;
    }
    // 27 bytes is one short of the 28-byte minimum and gives none.
    EXPECT_EQ(TeamCrypto::open(Bytes(27, 0), key, ""), std::nullopt);
}

// The password is NFKC-normalised before derivation, so the "ﬁ" ligature and "fi" give the same
// key. The salt is used as given, so the same swap there changes the key.
TEST(TeamCryptoTest, Pbkdf2NormalisesThePasswordButNotTheSalt) {
    // PBKDF2-HMAC-SHA256("finance pass", "vct1/pw|salt", 600000, 32), computed elsewhere.
    const auto expected = hex("4bc632a18d4a0c86c322ff995b9f22a86f405ece6d6c907d288287e49a89bc9f");
    EXPECT_EQ(TeamCrypto::pbkdf2("finance pass", "vct1/pw|salt").bytes(), expected);
    EXPECT_EQ(TeamCrypto::pbkdf2("\uFB01nance pass", "vct1/pw|salt").bytes(), expected);  // "ﬁ" ligature
    EXPECT_NE(TeamCrypto::pbkdf2("finance pass", "vct1/pw|\uFB01").bytes(),
              TeamCrypto::pbkdf2("finance pass", "vct1/pw|fi").bytes());
    // A password that is not valid UTF-8 cannot be normalised and throws "internal".
    EXPECT_EQ(codeOf([] { TeamCrypto::pbkdf2("\xC0\x80", "s"); }), "internal");
}

// The count is taken after NFKC: the ligature expands to two scalars (6 + 2 = 8), and "A" plus a
// combining diaeresis composes to one.
TEST(TeamCryptoTest, NfkcLengthCountsScalarsAfterExpansion) {
    EXPECT_EQ(TeamCrypto::nfkcLength("abcdefg"), 7u);
    EXPECT_EQ(TeamCrypto::nfkcLength("abcdef\uFB01"), 8u);
    EXPECT_EQ(TeamCrypto::nfkcLength("\u00C4"), 1u);
    EXPECT_EQ(TeamCrypto::nfkcLength("A\u0308"), 1u);  // composes
}

// Every Wycheproof AES-GCM case that AES-256 with a 96-bit nonce and a 128-bit tag covers goes
// through the team client's seal and open: valid ones seal to exactly the expected bytes and
// open again; invalid ones never open. Other key and nonce sizes are refused outright.
TEST(TeamCryptoTest, WycheproofAesGcm) {
    // The test data lives outside the build tree, and the test stops at once if the variable is
    // unset or the file is missing.
    const char* shared = std::getenv("QUILLON_SHARED_DIR");
    ASSERT_NE(shared, nullptr) << "set QUILLON_SHARED_DIR to the shared directory";
    std::ifstream in(std::string(shared) + "/testdata/wycheproof/aes_gcm_test.json");
    ASSERT_TRUE(in) << "aes_gcm_test.json not found";
    const auto doc = nlohmann::json::parse(in);
    int valid = 0, invalid = 0, refused = 0;
    for (const auto& group : doc.at("testGroups")) {
        // Only groups with a 96-bit IV, a 128-bit tag and a 256-bit key match what seal and open
        // support.
        const bool fits = group.at("ivSize") == 96 && group.at("tagSize") == 128 && group.at("keySize") == 256;
        for (const auto& t : group.at("tests")) {
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()));
            const Bytes key = hex(t.at("key")), iv = hex(t.at("iv")), msg = hex(t.at("msg"));
            const auto aadBytes = hex(t.at("aad"));
            // The associated data goes in as a std::string holding the raw bytes, not as hex.
            const std::string aad(aadBytes.begin(), aadBytes.end());
            // Builds iv, ct and tag in that order, the layout that seal writes and open reads.
            Bytes combined = iv;
            for (const char* part : {"ct", "tag"}) {
                const auto b = hex(t.at(part));
                combined.insert(combined.end(), b.begin(), b.end());
            }
            if (!fits) {
                // Groups with a 128-bit tag but another key or IV size must be refused by seal;
                // groups with other tag sizes are skipped without a check.
                if (group.at("tagSize") == 128) {
                    EXPECT_EQ(codeOf([&] { TeamCrypto::seal(msg, key, iv, aad); }), "internal");
                    ++refused;
                }
                continue;
            }
            if (t.at("result") == "valid") {
                EXPECT_EQ(TeamCrypto::seal(msg, key, iv, aad), combined);
                EXPECT_EQ(TeamCrypto::open(combined, key, aad), msg);
                ++valid;
            } else {
                EXPECT_EQ(TeamCrypto::open(combined, key, aad), std::nullopt);
                ++invalid;
            }
        }
    }
    // All three counts must be non-zero, so a file that matched no case cannot pass unnoticed.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
    EXPECT_GT(refused, 0);
}

// bytes() hands out an independent copy, so changing it leaves the secret intact. zeroise
// overwrites the secret in place and keeps its 32-byte length.
TEST(TeamSecretTest, ZeroiseKeepsTheLengthAndCopiesAreIndependent) {
    const Bytes key(32, 0xAB);
    TeamSecret secret(key);
    auto copy = secret.bytes();
    EXPECT_EQ(copy, key);
    copy[0] = 0;
    EXPECT_EQ(secret.bytes(), key);
    secret.zeroise();
    EXPECT_EQ(secret.bytes(), Bytes(32, 0));
    EXPECT_EQ(secret.size(), 32u);
}

}  // namespace
}  // namespace vellicor
