// The team formats against known answers computed by an independent implementation written
// from the format description (testdata/team/vectors.json in the shared directory): the name
// hash, the keys a password or an identity token gives, the sealed recovery key and the "vcd1"
// records. Values checked only against our own code would let a consistent slip in a
// derivation's prefix or field order through; these would not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/team/TeamCrypto.h"
#include "vellicor/team/TeamDataKeys.h"
#include "vellicor/team/TeamRecoveryKey.h"
#include "vellicor/team/TeamTexts.h"

namespace vellicor {
namespace {

using nlohmann::json;

class TeamKnownAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* shared = std::getenv("QUILLON_SHARED_DIR");
        ASSERT_NE(shared, nullptr) << "set QUILLON_SHARED_DIR to the shared directory";
        std::ifstream in(std::string(shared) + "/testdata/team/vectors.json");
        ASSERT_TRUE(in) << "team/vectors.json not found";
        vectors = json::parse(in);
    }

    // The cases of one section; a section that went missing fails instead of passing empty.
    const json& section(const char* name) {
        static const json none = json::array();
        EXPECT_TRUE(vectors.contains(name) && !vectors.at(name).empty()) << name;
        return vectors.contains(name) ? vectors.at(name) : none;
    }

    static Bytes bytes(const json& text) {
        const auto decoded = Binding::fromCanonicalB64u(text.get<std::string>());
        EXPECT_TRUE(decoded) << "not canonical base64url: " << text;
        return decoded.value_or(Bytes{});
    }

    static std::string text(const json& c, const char* name) { return c.at(name).get<std::string>(); }

    static std::string b64u(std::span<const std::uint8_t> data) { return Binding::b64u(data); }

    json vectors;
};

TEST_F(TeamKnownAnswerTest, NameHashes) {
    for (const auto& c : section("name_hash")) {
        EXPECT_EQ(TeamCrypto::nameHash(text(c, "app"), text(c, "team"), text(c, "name")), text(c, "hash"))
            << c.at("name");
    }
}

TEST_F(TeamKnownAnswerTest, PasswordKeys) {
    for (const auto& c : section("password_keys")) {
        const auto keys = TeamRecoveryKey::passwordKeys(text(c, "app"), text(c, "team"), text(c, "nameHash"),
                                                        text(c, "v"), text(c, "password"));
        EXPECT_EQ(b64u(keys.kenc.span()), text(c, "kenc")) << c.at("team");
        EXPECT_EQ(keys.kauth, text(c, "kauth")) << c.at("team");
    }
}

TEST_F(TeamKnownAnswerTest, ProviderKeys) {
    for (const auto& c : section("provider_kenc")) {
        const auto subject = TeamTexts::sub(text(c, "token"));
        const auto kenc = TeamRecoveryKey::providerKenc(text(c, "app"), text(c, "v"), text(c, "provider"), subject);
        EXPECT_EQ(b64u(kenc.span()), text(c, "kenc")) << c.at("provider");
    }
}

// The sealed recovery key opens under its kenc to the given scalar, whose public key is rpub,
// and sealing that scalar again with the same nonce and our associated data gives the same blob.
TEST_F(TeamKnownAnswerTest, RecoveryBlob) {
    for (const auto& c : section("recovery_blob")) {
        const auto app = text(c, "app"), team = text(c, "team"), rpub = text(c, "rpub"), rblob = text(c, "rblob");
        const auto kenc = bytes(c.at("kenc"));
        const auto raw = bytes(c.at("rRaw"));

        const auto unlocked = TeamRecoveryKey::unlockR(app, {}, rblob, kenc, team, rpub);
        EXPECT_EQ(unlocked.secret->bytes(), raw);
        EXPECT_EQ(Keyholes::publicKeyText(unlocked.r.publicKey()), rpub);
        unlocked.secret->zeroise();

        const auto sealed = TeamCrypto::seal(raw, kenc, bytes(c.at("nonce")), TeamRecoveryKey::aad(app, team, rpub));
        EXPECT_EQ(b64u(sealed), rblob);
    }
}

// Each record is sealed under the newest key with the given nonce to exactly the known text,
// and opens back to its plain bytes.
TEST_F(TeamKnownAnswerTest, DataRecords) {
    for (const auto& c : section("vcd1")) {
        const auto team = text(c, "team"), context = text(c, "context"), record = text(c, "record");
        TeamDataKeys keys(text(c, "app"));
        TeamDataKeys::KeySet set;
        for (const auto& [number, key] : c.at("keys").items()) {
            set[std::stoll(number)] = std::make_shared<TeamSecret>(bytes(key));
        }
        keys.replace(team, std::move(set));
        const auto plain = bytes(c.at("plain"));

        EXPECT_EQ(keys.sealWithNonce(team, context, plain, bytes(c.at("nonce"))), record) << context;
        EXPECT_EQ(keys.open(team, context, record), plain) << context;
    }
}

}  // namespace
}  // namespace vellicor
