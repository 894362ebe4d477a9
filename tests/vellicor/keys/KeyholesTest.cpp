/*
 * Checks the Keyholes primitives against fixed values: the P-256 order constants, the derived and
 * random nonces, the app id rule, low-S handling, signing and verification, and the Add record's
 * signed text and JSON. The vector keys and signatures pin the exact encodings, so a change to any
 * derivation or format fails against them. Only signAdd needs a DeviceKeys with a stored key,
 * which it gets by awaiting use on a local io_context.
 */
#include <gtest/gtest.h>

#include <set>

#include "crypto/P256PrivateKey.h"
#include "support/common/Await.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

using namespace vellicor;

namespace {

// Fixed vectors, computed outside this code base (Python hashlib / pyca cryptography).
// The key is the RFC 6979 P-256 example key.
const std::string kPub1 = "BGD-1LolWp0xyWHrdMY1bWjASbiSO2H6bOZpYi5g8p-2eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk";
// The second public key of the vector, the one the Add admits.
const std::string kPub2 = "BOJm3f3BJmjbMNTKPo93SUMsQWBE8tK4wQvz1AEq7_qKv6hkBKLp_-Z9R8WH73qXp_RWuGO00Cz8aSiXOrWxyzk";
// Signature by key 1 over the Add text (quillon, kPub2, parent, 1700000000123, kPub1).
const std::string kAddSigLow = "XR7ZzdCUVPMigN9Ce44Lk1sR2PpHN2AmCaXISbOjLJ1m1_v7JSYIt1dU07NuMxmvaiEw4hMGY29stInDXb9-xw";
// The high-S form of the same signature over the same text. It is valid ECDSA, yet verify must
// still refuse it.
const std::string kAddSigHigh =
    "XR7ZzdCUVPMigN9Ce44Lk1sR2PpHN2AmCaXISbOjLJ2ZKAQD2tn3SairLEyRzOZQUsXJy5QROxWHBUD_nqOmig";

// The fields are key, role, issued, signer and s, in that order; kPub1 signs for kPub2.
Add vectorAdd() { return Add{kPub2, KeyholeRole::parent, 1700000000123, kPub1, kAddSigLow}; }

// Parses two hex digits per byte; the input must have even length.
Bytes hexBytes(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// halfOrder is floor(n / 2). Since n is odd, n = 2 * halfOrder + 1.
TEST(Keyholes, OrderAndHalfOrderAreTheP256Constants) {
    EXPECT_EQ(Bytes(Keyholes::kOrder.begin(), Keyholes::kOrder.end()),
              hexBytes("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"));
    EXPECT_EQ(Bytes(Keyholes::kHalfOrder.begin(), Keyholes::kHalfOrder.end()),
              hexBytes("7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8"));
}

TEST(Keyholes, NoncesMatchIndependentlyComputedValues) {
    // 43 characters is 32 bytes in unpadded base64url, whatever the input length, as the 5000-byte
    // case shows.
    EXPECT_EQ(localNonce("vcl2", "abc"), "xO28gAllklpAZtOi9KDQEPBzyp9_OEb1h4eRqDDkSCo");
    EXPECT_EQ(localNonce("vcl2", ""), "OpPO59twJo5PEQO1KjJkCgkUdSGQo8HF8bPMKjiEtSI");
    // The label is part of the hashed input, so the same value under another label gives a
    // different nonce.
    EXPECT_NE(localNonce("vcl2", "abc"), localNonce("vcl2-code", "abc"));
    EXPECT_EQ(localNonce("vcl2", std::string(5000, 'x')).size(), 43u);

    // A 65-byte signer: a 0x04 lead byte followed by bytes 1 to 64.
    Bytes signer = {4};
    for (int i = 1; i <= 64; ++i) signer.push_back(std::uint8_t(i));
    EXPECT_EQ(Keyholes::addNonce("req-1", signer), "qIH2MzuEohJPMOyiQ0UTiJXcY-7YYmGWXtKTpK00qgE");
    // Deterministic: the same request id and signer always give the same nonce.
    EXPECT_EQ(Keyholes::addNonce("req-1", signer), Keyholes::addNonce("req-1", signer));

    // A token alone, or a token with both key and role, gives a hash. A key without a role, or a
    // role without a key, gives none.
    EXPECT_EQ(Keyholes::helloHash("tok", std::nullopt, std::nullopt), "GnZ0607njffhrEOak8P6jjyUV4TU3sn9jjARc4svHWI");
    EXPECT_EQ(Keyholes::helloHash("tok", "key", "parent"), "KgXQKaMToA3TbO67SfqBMTwLPuyx0I37GpxAgkIcfAQ");
    EXPECT_EQ(Keyholes::helloHash("tok", "key", std::nullopt), std::nullopt);
    EXPECT_EQ(Keyholes::helloHash("tok", std::nullopt, "parent"), std::nullopt);
}

TEST(Keyholes, NewNoncesAreTwentyTwoCanonicalCharactersAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        // Each nonce is 16 bytes in canonical unpadded base64url, which is 22 characters, and
        // decoding it must give back exactly 16 bytes.
        const auto n = Keyholes::newNonce();
        EXPECT_EQ(n.size(), 22u);
        auto bytes = Binding::fromCanonicalB64u(n);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 16u);
        seen.insert(n);
    }
    // All 64 draws are distinct.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(randomBytes(16).size(), 16u);
    EXPECT_TRUE(randomBytes(0).empty());
}

struct AppIdCase {
    std::string id;
    bool ok;
};

// Prints only the length, since some ids hold line feeds and bytes that are not valid UTF-8.
void PrintTo(const AppIdCase& c, std::ostream* os) { *os << c.id.size() << " bytes"; }

class AppIdRule : public ::testing::TestWithParam<AppIdCase> {};

// Every refused id must throw VellicorError with code bad_request; accepted ones must not throw.
TEST_P(AppIdRule, FollowsTheLengthAndLineFeedRule) {
    const auto& c = GetParam();
    if (c.ok) {
        EXPECT_NO_THROW(Keyholes::validate(c.id));
    } else {
        try {
            Keyholes::validate(c.id);
            ADD_FAILURE() << "accepted";
        } catch (const VellicorError& e) {
            EXPECT_EQ(e, VellicorError("bad_request"));
        }
    }
}

// Concatenates unit n times.
std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// The 128 limit counts UTF-16 code units, not bytes. 128 two-byte characters (256 bytes) pass,
// while 64 four-byte emoji already reach the limit. Empty ids, line feeds and invalid UTF-8 fail;
// a space passes.
INSTANTIATE_TEST_SUITE_P(Table, AppIdRule,
                         ::testing::Values(AppIdCase{"quillon", true}, AppIdCase{"", false},
                                           AppIdCase{std::string(128, 'a'), true},
                                           AppIdCase{std::string(129, 'a'), false},
                                           AppIdCase{repeat("\xF0\x9F\x98\x80", 64), true},  // 64 emoji = 128 units
                                           AppIdCase{repeat("\xF0\x9F\x98\x80", 64) + "a", false},  // 129 units
                                           AppIdCase{repeat("\xC3\xA9", 128), true},  // 2-byte UTF-8, one unit each
                                           AppIdCase{"two\nlines", false}, AppIdCase{"with space", true},
                                           AppIdCase{"bad\xFFutf8", false}));

TEST(Keyholes, LowSLeavesTheHalfOrderAndFoldsOneAboveIt) {
    const auto& half = Keyholes::kHalfOrder;
    // A 64-byte signature whose r half is filler and whose s half equals halfOrder exactly, the
    // largest S still counted as low.
    Bytes atHalf(32, 0x11);
    atHalf.insert(atHalf.end(), half.begin(), half.end());
    EXPECT_TRUE(Keyholes::isLowS(atHalf));
    // Already low, so lowS returns it unchanged.
    EXPECT_EQ(Keyholes::lowS(atHalf), atHalf);

    Bytes above = atHalf;
    above.back() += 1;  // halfOrder + 1 (the last byte of halfOrder is 0xA8)
    EXPECT_FALSE(Keyholes::isLowS(above));
    EXPECT_EQ(Keyholes::lowS(above), atHalf);  // n - (h + 1) = h, since n = 2h + 1

    // A signature that is not 64 bytes is returned as given and never counts as low.
    for (std::size_t size : {63u, 65u}) {
        Bytes odd(size, 0xFF);
        EXPECT_EQ(Keyholes::lowS(odd), odd);
        EXPECT_FALSE(Keyholes::isLowS(odd));
    }
}

TEST(Keyholes, VerifyAcceptsTheLowFormOnlyAndCanonicalTextsOnly) {
    // The vector's Add text, so kAddSigLow from kPub1 is the one valid pairing below.
    const auto text = Keyholes::addText("quillon", kPub2, KeyholeRole::parent, 1700000000123, kPub1);
    EXPECT_TRUE(Keyholes::verify(kPub1, text, kAddSigLow));
    EXPECT_FALSE(Keyholes::verify(kPub1, text, kAddSigHigh));       // valid ECDSA, high S
    EXPECT_FALSE(Keyholes::verify(kPub2, text, kAddSigLow));        // other key
    EXPECT_FALSE(Keyholes::verify(kPub1, text + " ", kAddSigLow));  // other text
    EXPECT_FALSE(Keyholes::verify(kPub1 + "=", text, kAddSigLow));  // padded key text
    // 86 characters cannot be a 65-byte key, which needs 87.
    EXPECT_FALSE(Keyholes::verify(kPub1.substr(0, 86), text, kAddSigLow));
    EXPECT_FALSE(Keyholes::verify(Binding::b64u(Bytes(64, 1)), text, kAddSigLow));  // 64-byte key
    EXPECT_FALSE(Keyholes::verify(kPub1, text, kAddSigLow + "A"));
    // Empty key, text and signature are refused with false, not an exception.
    EXPECT_FALSE(Keyholes::verify("", "", ""));
}

TEST(Keyholes, SignProducesLowSSignaturesThatVerify) {
    auto key = crypto::P256PrivateKey::generate();
    const auto pub = Keyholes::publicKeyText(key.publicKey());
    // A 65-byte public key and a 64-byte signature in unpadded base64url take 87 and 86
    // characters.
    EXPECT_EQ(pub.size(), 87u);
    for (int i = 0; i < 16; ++i) {
        const auto sig = Keyholes::sign("text " + std::to_string(i), key);
        EXPECT_EQ(sig.size(), 86u);
        EXPECT_TRUE(Keyholes::isLowS(*Binding::fromCanonicalB64u(sig)));
        EXPECT_TRUE(Keyholes::verify(pub, "text " + std::to_string(i), sig));
    }
}

TEST(Keyholes, AddTextHasSevenLinesWithTheRoleNameAndSignedIssued) {
    // Seven fields joined by line feeds, with no trailing one: the tag vck1, "add", the app id,
    // the key, the role name, issued in decimal with its sign, and the signer.
    EXPECT_EQ(Keyholes::addText("app", "K", KeyholeRole::child, -5, "S"), "vck1\nadd\napp\nK\nchild\n-5\nS");
    EXPECT_EQ(Keyholes::addText("app", "K", KeyholeRole::parent, 0, "S"), "vck1\nadd\napp\nK\nparent\n0\nS");
}

TEST(Keyholes, VerifyAddChecksTheAppIdTheKeyAndEveryField) {
    const auto add = vectorAdd();
    // The app id is part of the signed text, so the same Add fails under another one.
    EXPECT_TRUE(Keyholes::verifyAdd("quillon", add));
    EXPECT_FALSE(Keyholes::verifyAdd("quillon2", add));
    auto changed = add;
    changed.role = KeyholeRole::child;
    EXPECT_FALSE(Keyholes::verifyAdd("quillon", changed));
    changed = add;
    changed.issued += 1;
    EXPECT_FALSE(Keyholes::verifyAdd("quillon", changed));
    changed = add;
    changed.key = Binding::b64u(Bytes(64, 4));  // not 65 bytes
    EXPECT_FALSE(Keyholes::verifyAdd("quillon", changed));
    changed = add;
    changed.s = kAddSigHigh;
    EXPECT_FALSE(Keyholes::verifyAdd("quillon", changed));
}

TEST(Keyholes, SignAddUsesTheStoredKeyAndTruncatesTheDateToMilliseconds) {
    asio::io_context ctx;
    auto keys = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
    // With no key stored, signAdd throws instead of signing.
    EXPECT_THROW(Keyholes::signAdd("quillon", kPub2, KeyholeRole::child, std::chrono::system_clock::now(), *keys),
                 VellicorError);
    const auto pub = testsupport::await(ctx, keys->use("apple", "sub", {}));

    // 1700000000123999 microseconds after the epoch, cut to 1700000000123 milliseconds.
    const auto when = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123999));
    const auto add = Keyholes::signAdd("quillon", kPub2, KeyholeRole::child, when, *keys);
    EXPECT_EQ(add.key, kPub2);
    EXPECT_EQ(add.role, KeyholeRole::child);
    EXPECT_EQ(add.issued, 1700000000123);
    EXPECT_EQ(add.signer, pub);
    EXPECT_TRUE(Keyholes::verifyAdd("quillon", add));

    // -5999 microseconds truncates to -5 milliseconds, not -6.
    const auto before = std::chrono::system_clock::time_point(std::chrono::microseconds(-5999));
    EXPECT_EQ(Keyholes::signAdd("quillon", kPub2, KeyholeRole::child, before, *keys).issued, -5);  // toward zero

    // A key text that is too short, padded, or decodes to 64 bytes is refused with bad_request.
    for (const auto& badKey : {std::string("short"), kPub2 + "=", Binding::b64u(Bytes(64, 4))}) {
        try {
            Keyholes::signAdd("quillon", badKey, KeyholeRole::child, when, *keys);
            ADD_FAILURE() << badKey;
        } catch (const VellicorError& e) {
            EXPECT_EQ(e.code(), "bad_request");
        }
    }
    // An empty app id is refused too.
    EXPECT_THROW(Keyholes::signAdd("", kPub2, KeyholeRole::child, when, *keys), VellicorError);
}

TEST(Add, JsonHasTheFiveMembersInOrderAndReadsStrictly) {
    const auto add = vectorAdd();
    // Members are written in the order key, role, issued, signer, s, with issued as a JSON
    // integer.
    const auto text = add.toJson().dump();
    EXPECT_EQ(text, R"({"key":")" + kPub2 + R"(","role":"parent","issued":1700000000123,"signer":")" + kPub1 +
                        R"(","s":")" + kAddSigLow + R"("})");
    EXPECT_EQ(Add::fromJson(nlohmann::json::parse(text)), add);

    auto withExtra = nlohmann::json::parse(text);
    withExtra["extra"] = 1;
    // Extra members are ignored when reading.
    EXPECT_EQ(Add::fromJson(withExtra), add);

    // Each of the five members is required.
    for (const char* member : {"key", "role", "issued", "signer", "s"}) {
        auto missing = nlohmann::json::parse(text);
        missing.erase(member);
        EXPECT_EQ(Add::fromJson(missing), std::nullopt) << member;
    }
    auto j = nlohmann::json::parse(text);
    j["role"] = "admin";
    EXPECT_EQ(Add::fromJson(j), std::nullopt);
    j = nlohmann::json::parse(text);
    // issued must be a JSON integer that fits a signed 64-bit value. A float, a string and the
    // largest unsigned 64-bit number are refused, while a negative number reads.
    j["issued"] = 1.5;
    EXPECT_EQ(Add::fromJson(j), std::nullopt);
    j["issued"] = "1700000000123";
    EXPECT_EQ(Add::fromJson(j), std::nullopt);
    j["issued"] = 18446744073709551615ull;
    EXPECT_EQ(Add::fromJson(j), std::nullopt);
    j["issued"] = -5;
    EXPECT_EQ(Add::fromJson(j)->issued, -5);
    // Anything other than an object reads as no Add.
    EXPECT_EQ(Add::fromJson(nlohmann::json::array()), std::nullopt);
    // nlohmann's get<Add> also works and gives the same record.
    EXPECT_EQ(nlohmann::json::parse(text).get<Add>(), add);
}

}  // namespace
