/*
 * Tests TeamRecoveryKey. newR makes a fresh recovery key, signs an add record that vouches for the
 * device key as a child, and seals the key's scalar under kenc into rblob. unlockR opens such a
 * blob and checks it against the expected public key. The transport uses an offline session and a
 * fixed clock, and every secret the code creates is reported through onSecret into seen.
 */
#include <gtest/gtest.h>

#include "vellicor/team/OfflineSession.h"

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamCrypto.h"
#include "vellicor/team/TeamRecoveryKey.h"

namespace vellicor {
namespace {

using teamtest::codeOf;
using PrivateKey = crypto::P256PrivateKey;

class TeamRecoveryKeyTest : public ::testing::Test {
protected:
    // A fixed clock of 1,700,000,000,000 ms makes the add record's issued time exactly that value.
    TeamTransport transport{"https://api.example.com/v1", "quillon", std::make_shared<teamtest::OfflineSession>(),
                            [] { return std::int64_t{1'700'000'000'000}; }};
    std::vector<std::shared_ptr<TeamSecret>> seen;
    TeamRecoveryKey::OnSecret onSecret = [this](std::shared_ptr<TeamSecret> s) { seen.push_back(std::move(s)); };
    const Bytes kenc = Bytes(32, 0x33);
    const std::string team = "AAECAwQFBgcICQoLDA0ODw";
    const std::string device = Keyholes::publicKeyText(PrivateKey::generateCompact().publicKey());

    // Each call seals under a new random 12-byte nonce.
    TeamRecoveryKey::Made make() {
        return TeamRecoveryKey::newR(transport, onSecret, kenc, team, device, TeamCrypto::random(12));
    }
};

// rblob is 80 base64url characters, which is 60 bytes. The one secret reported during newR is all
// zeros by the time it returns. Two calls give different signers and blobs.
TEST_F(TeamRecoveryKeyTest, AFreshKeyVouchesForTheDeviceAndItsSecretEndsZeroed) {
    const auto made = make();
    EXPECT_TRUE(Keyholes::verifyAdd("quillon", made.add));
    EXPECT_EQ(made.add.key, device);
    EXPECT_EQ(made.add.role, KeyholeRole::child);
    EXPECT_EQ(made.add.issued, 1'700'000'000'000);
    EXPECT_EQ(made.rblob.size(), 80u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->bytes(), Bytes(32, 0));
    const auto other = make();
    EXPECT_NE(other.add.signer, made.add.signer);
    EXPECT_NE(other.rblob, made.rblob);
}

// The opened key's public key matches the signer. The secret is reported as the second entry in
// seen, is the same object unlockR returns, and is still filled.
TEST_F(TeamRecoveryKeyTest, UnlockGivesBackTheKeyOfRpub) {
    const auto made = make();
    const auto unlocked = TeamRecoveryKey::unlockR("quillon", onSecret, made.rblob, kenc, team, made.add.signer);
    EXPECT_EQ(Keyholes::publicKeyText(unlocked.r.publicKey()), made.add.signer);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], unlocked.secret);
    EXPECT_EQ(unlocked.secret->size(), 32u);
    EXPECT_NE(unlocked.secret->bytes(), Bytes(32, 0));  // the caller zeroises it when done
}

// A blob of 59 or 61 bytes, a padded blob, or a different kenc all fail with recover_failed. A
// different team, rpub or app also fails, because those three make up the associated data.
TEST_F(TeamRecoveryKeyTest, ABlobThatDoesNotOpenIsRecoverFailed) {
    const auto made = make();
    const auto bytes = *Binding::fromCanonicalB64u(made.rblob);
    auto shorter = bytes, longer = bytes;
    shorter.pop_back();
    longer.push_back(0);
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"59 bytes",
         [&] { TeamRecoveryKey::unlockR("quillon", {}, Binding::b64u(shorter), kenc, team, made.add.signer); }},
        {"61 bytes",
         [&] { TeamRecoveryKey::unlockR("quillon", {}, Binding::b64u(longer), kenc, team, made.add.signer); }},
        {"padded", [&] { TeamRecoveryKey::unlockR("quillon", {}, made.rblob + "=", kenc, team, made.add.signer); }},
        {"other kenc",
         [&] { TeamRecoveryKey::unlockR("quillon", {}, made.rblob, Bytes(32, 1), team, made.add.signer); }},
        {"other team",
         [&] { TeamRecoveryKey::unlockR("quillon", {}, made.rblob, kenc, "BBECAwQFBgcICQoLDA0ODw", made.add.signer); }},
        {"other rpub", [&] { TeamRecoveryKey::unlockR("quillon", {}, made.rblob, kenc, team, device); }},
        {"other app", [&] { TeamRecoveryKey::unlockR("other", {}, made.rblob, kenc, team, made.add.signer); }},
    };
    for (const auto& [name, f] : cases) EXPECT_EQ(codeOf(f), "recover_failed") << name;
}

// This blob opens because its associated data matches, but the scalar's public key is not the
// given rpub, so the result is bad_response. The secret made while unlocking ends zeroed.
TEST_F(TeamRecoveryKeyTest, AKeySealedForAnotherRpubOpensButIsRefused) {
    const auto r = PrivateKey::generateCompact();
    const auto scalar = r.rawScalar();
    const auto sealed =
        TeamCrypto::seal(scalar, kenc, TeamCrypto::random(12), TeamRecoveryKey::aad("quillon", team, device));
    EXPECT_EQ(codeOf([&] { TeamRecoveryKey::unlockR("quillon", onSecret, Binding::b64u(sealed), kenc, team, device); }),
              "bad_response");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->bytes(), Bytes(32, 0));
    // A blob holding 32 zero bytes also opens but is refused with bad_response.
    const auto zero =
        TeamCrypto::seal(Bytes(32, 0), kenc, TeamCrypto::random(12), TeamRecoveryKey::aad("quillon", team, device));
    EXPECT_EQ(codeOf([&] { TeamRecoveryKey::unlockR("quillon", {}, Binding::b64u(zero), kenc, team, device); }),
              "bad_response");
}

}  // namespace
}  // namespace vellicor
