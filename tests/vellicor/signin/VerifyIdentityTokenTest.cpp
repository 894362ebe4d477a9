#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/signin/TokenMinter.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/VerifyIdentityToken.h"

using signin_support::TokenMinter;
using vellicor::Bytes;
using vellicor::VellicorError;
using vellicor::verifyIdentityToken;
using json = nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kGoogle = "https://accounts.google.com";
constexpr const char* kApple = "https://appleid.apple.com";
constexpr const char* kAudience = "client.apps.googleusercontent.com";
constexpr const char* kNonce = "expected-nonce";

std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const TokenMinter& key() { return TokenMinter::key(0); }
const std::vector<std::string> kAudiences = {"dev.brenvik.quillon", kAudience};

json goodClaims() { return TokenMinter::claims(kGoogle, kAudience, kNonce, kNow - 10, kNow + 600); }

// The code a verification throws, or "" when it passes.
std::string outcome(const std::string& token, const std::string& provider = "google",
                    const std::string& jwks = key().jwks(), std::int64_t now = kNow,
                    std::vector<std::string> audiences = kAudiences) {
    try {
        verifyIdentityToken(token, provider, bytes(jwks), audiences, kNonce, at(now));
        return "";
    } catch (const VellicorError& e) {
        EXPECT_EQ(e.status(), 0);
        EXPECT_FALSE(e.reason().has_value());
        EXPECT_FALSE(e.detail().has_value());
        return e.code();
    }
}

std::string withClaims(std::function<void(json&)> change) {
    auto claims = goodClaims();
    change(claims);
    return key().mint(claims);
}

std::string withHeader(const std::string& headerJson, const json& claims = goodClaims()) {
    return key().mintRaw(headerJson, claims.dump());
}

// A token whose header segment is re-signed after `edit` (so only the edited text is wrong).
std::string resignedHeaderSegment(const std::string& headerJson, std::function<std::string(std::string)> edit) {
    const auto header = edit(TokenMinter::b64u(headerJson));
    const auto input = header + "." + TokenMinter::b64u(goodClaims().dump());
    return input + "." + key().sign(input);
}

std::string standardBase64(std::string s) {
    for (auto& c : s) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    return s;
}

TEST(VerifyIdentityToken, AcceptsAWellFormedTokenAndGivesSubjectAndIssueTime) {
    const auto claims =
        verifyIdentityToken(key().mint(goodClaims()), "google", bytes(key().jwks()), kAudiences, kNonce, at(kNow));
    EXPECT_EQ(claims.sub, "001234.subject");
    EXPECT_EQ(claims.iat.time_since_epoch().count(), static_cast<double>(kNow - 10));
}

struct Row {
    const char* name;
    std::function<std::string()> run;
    const char* code;
};

const std::string kKid = "\"kid\":\"test-key-0\"";

// Each row of the failure table with a minted token (one process, so the test keys are made once).
TEST(VerifyIdentityToken, FailureTable) {
    const std::vector<Row> rows = {
        // Shape of the token.
        Row{"four segments", [] { return outcome(key().mint(goodClaims()) + ".x"); }, "request_invalid"},
        Row{"two segments",
            [] {
                auto t = key().mint(goodClaims());
                return outcome(t.substr(0, t.rfind('.')));
            },
            "request_invalid"},
        Row{"empty payload segment",
            [] {
                const auto header = TokenMinter::b64u(R"({"alg":"RS256","kid":"test-key-0"})");
                return outcome(header + ".." + key().sign(header + "."));
            },
            "request_invalid"},
        Row{"payload not an object", [] { return outcome(key().mintRaw(R"({"alg":"RS256",)" + kKid + "}", "[1]")); },
            "request_invalid"},
        // Header.
        Row{"alg RS384", [] { return outcome(withHeader(R"({"alg":"RS384",)" + kKid + "}")); }, "request_invalid"},
        Row{"alg rs256", [] { return outcome(withHeader(R"({"alg":"rS256",)" + kKid + "}")); }, "request_invalid"},
        Row{"alg none", [] { return outcome(withHeader(R"({"alg":"none",)" + kKid + "}")); }, "request_invalid"},
        Row{"alg missing", [] { return outcome(withHeader("{" + kKid + "}")); }, "request_invalid"},
        Row{"kid missing", [] { return outcome(withHeader(R"({"alg":"RS256"})")); }, "request_invalid"},
        Row{"kid not text", [] { return outcome(withHeader(R"({"alg":"RS256","kid":7})")); }, "request_invalid"},
        Row{"header not JSON", [] { return outcome(key().mintRaw("{alg", goodClaims().dump())); }, "request_invalid"},
        // Alphabet: each segment is re-signed, so only its spelling is wrong.
        Row{"padding kept",
            [] {
                // 34 bytes of header JSON take two "=" of padding in standard base64.
                return outcome(resignedHeaderSegment(R"({"alg":"RS256","kid":"test-key-0"})",
                                                     [](std::string s) { return s + "=="; }));
            },
            "request_invalid"},
        Row{"standard alphabet",
            [] {
                // "???>>>" makes both "/" and "+" appear in standard base64.
                return outcome(resignedHeaderSegment(R"({"alg":"RS256","kid":"test-key-0","x":"???>>>"})",
                                                     [](std::string s) { return standardBase64(s); }));
            },
            "request_invalid"},
        // Key set.
        Row{"key set not JSON", [] { return outcome(key().mint(goodClaims()), "google", "{keys"); }, "request_invalid"},
        Row{"key set an array", [] { return outcome(key().mint(goodClaims()), "google", "[]"); }, "request_invalid"},
        Row{"keys missing", [] { return outcome(key().mint(goodClaims()), "google", "{}"); }, "request_invalid"},
        Row{"keys empty", [] { return outcome(key().mint(goodClaims()), "google", R"({"keys":[]})"); },
            "request_invalid"},
        Row{"a key not an object",
            [] {
                return outcome(key().mint(goodClaims()), "google", json{{"keys", {key().jwk(), 1}}}.dump());
            },
            "request_invalid"},
        Row{"no key with the kid",
            [] {
                auto other = key().jwk();
                other["kid"] = "other";
                return outcome(key().mint(goodClaims()), "google", TokenMinter::jwks({other}));
            },
            "request_invalid"},
        Row{"first key with the kid is not RSA",
            [] {
                json ec = {{"kty", "EC"}, {"kid", key().kid()}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}};
                return outcome(key().mint(goodClaims()), "google", TokenMinter::jwks({ec, key().jwk()}));
            },
            "request_invalid"},
        Row{"keys without a text kid are skipped",
            [] {
                auto noKid = TokenMinter::key(1).jwk();
                noKid.erase("kid");
                auto numericKid = TokenMinter::key(1).jwk();
                numericKid["kid"] = 5;
                return outcome(key().mint(goodClaims()), "google", TokenMinter::jwks({noKid, numericKid, key().jwk()}));
            },
            ""},
        Row{"modulus not text",
            [] {
                auto k = key().jwk();
                k["n"] = 5;
                return outcome(key().mint(goodClaims()), "google", TokenMinter::jwks({k}));
            },
            "request_invalid"},
        Row{"exponent not base64url",
            [] {
                auto k = key().jwk();
                k["e"] = "AQAB=";
                return outcome(key().mint(goodClaims()), "google", TokenMinter::jwks({k}));
            },
            "request_invalid"},
        // Signature.
        Row{"signed by another key under this kid",
            [] {
                auto t = TokenMinter::key(1).mint(json{{"alg", "RS256"}, {"kid", key().kid()}}, goodClaims());
                return outcome(t);
            },
            "request_invalid"},
        Row{"payload changed after signing",
            [] {
                auto t = key().mint(goodClaims());
                auto changed = goodClaims();
                changed["sub"] = "someone-else";
                const auto first = t.find('.');
                const auto last = t.rfind('.');
                return outcome(t.substr(0, first + 1) + TokenMinter::b64u(changed.dump()) + t.substr(last));
            },
            "request_invalid"},
        Row{"signature truncated",
            [] {
                auto t = key().mint(goodClaims());
                return outcome(t.substr(0, t.size() - 4));
            },
            "request_invalid"},
        // Claims.
        Row{"issuer of another provider", [] { return outcome(withClaims([](json& c) { c["iss"] = kApple; })); },
            "request_invalid"},
        Row{"google issuer without scheme",
            [] { return outcome(withClaims([](json& c) { c["iss"] = "accounts.google.com"; })); }, ""},
        Row{"apple issuer without scheme",
            [] { return outcome(withClaims([](json& c) { c["iss"] = "appleid.apple.com"; }), "apple"); },
            "request_invalid"},
        Row{"apple issuer for apple", [] { return outcome(withClaims([](json& c) { c["iss"] = kApple; }), "apple"); },
            ""},
        Row{"unknown provider", [] { return outcome(key().mint(goodClaims()), "Google"); }, "request_invalid"},
        Row{"issuer not text", [] { return outcome(withClaims([](json& c) { c["iss"] = 1; })); }, "request_invalid"},
        Row{"subject empty", [] { return outcome(withClaims([](json& c) { c["sub"] = ""; })); }, "request_invalid"},
        Row{"subject missing", [] { return outcome(withClaims([](json& c) { c.erase("sub"); })); }, "request_invalid"},
        Row{"iat a text", [] { return outcome(withClaims([](json& c) { c["iat"] = "1"; })); }, "request_invalid"},
        Row{"iat a boolean", [] { return outcome(withClaims([](json& c) { c["iat"] = true; })); }, "request_invalid"},
        Row{"exp missing", [] { return outcome(withClaims([](json& c) { c.erase("exp"); })); }, "request_invalid"},
        Row{"iat in the future passes", [] { return outcome(withClaims([](json& c) { c["iat"] = kNow + 3600; })); },
            ""},
        Row{"fractional times pass", [] { return outcome(withClaims([](json& c) { c["exp"] = kNow + 0.5; })); }, ""},
        // Audience.
        Row{"audience list with one of ours",
            [] { return outcome(withClaims([](json& c) {
                     c["aud"] = {"x", kAudience, "y"};
                 })); }, ""},
        Row{"audience list empty", [] { return outcome(withClaims([](json& c) { c["aud"] = json::array(); })); },
            "request_invalid"},
        Row{"audience list mixed", [] { return outcome(withClaims([](json& c) {
                                            c["aud"] = {kAudience, 1};
                                        })); },
            "request_invalid"},
        Row{"audience not ours", [] { return outcome(withClaims([](json& c) { c["aud"] = "someone.else"; })); },
            "request_invalid"},
        Row{"audience numeric", [] { return outcome(withClaims([](json& c) { c["aud"] = 5; })); }, "request_invalid"},
        Row{"audience numeric with the empty text accepted",
            [] {
                return outcome(withClaims([](json& c) { c["aud"] = 5; }), "google", key().jwks(), kNow, {"", "x"});
            },
            ""},
        Row{"audience compared whole",
            [] { return outcome(withClaims([](json& c) { c["aud"] = std::string(kAudience) + " "; })); },
            "request_invalid"},
        // Expiry and nonce.
        Row{"now equal to exp", [] { return outcome(key().mint(goodClaims()), "google", key().jwks(), kNow + 600); },
            "request_expired"},
        Row{"now one second before exp",
            [] { return outcome(key().mint(goodClaims()), "google", key().jwks(), kNow + 599); }, ""},
        Row{"expired with a wrong nonce",
            [] {
                return outcome(withClaims([](json& c) { c["nonce"] = "other"; }), "google", key().jwks(), kNow + 600);
            },
            "request_expired"},
        Row{"unknown audience with a wrong nonce",
            [] {
                return outcome(withClaims([](json& c) {
                    c["aud"] = "x";
                    c["nonce"] = "other";
                }));
            },
            "request_invalid"},
        Row{"forged token with a wrong nonce",
            [] {
                auto claims = goodClaims();
                claims["nonce"] = "other";
                return outcome(TokenMinter::key(1).mint(json{{"alg", "RS256"}, {"kid", key().kid()}}, claims));
            },
            "request_invalid"},
        Row{"nonce different", [] { return outcome(withClaims([](json& c) { c["nonce"] = "expected-nonce2"; })); },
            "other_request"},
        Row{"nonce missing", [] { return outcome(withClaims([](json& c) { c.erase("nonce"); })); }, "other_request"},
        Row{"nonce not text", [] { return outcome(withClaims([](json& c) { c["nonce"] = 1; })); }, "other_request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.code);
    }
}

TEST(IdentityTokenDer, IntegersDropLeadingZerosAndStayPositive) {
    using vellicor::identity_token::derInteger;
    EXPECT_EQ(derInteger(Bytes{0x01, 0x00, 0x01}), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
    EXPECT_EQ(derInteger(Bytes{0x00, 0x00, 0x7f}), (Bytes{0x02, 0x01, 0x7f}));
    EXPECT_EQ(derInteger(Bytes{0x80}), (Bytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(derInteger(Bytes{0x00, 0xff}), (Bytes{0x02, 0x02, 0x00, 0xff}));
    EXPECT_EQ(derInteger(Bytes{}), (Bytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(derInteger(Bytes{0x00, 0x00}), (Bytes{0x02, 0x01, 0x00}));

    Bytes modulus(256, 0xab);
    const auto der = derInteger(modulus);
    ASSERT_EQ(der.size(), 4u + 257u);
    EXPECT_EQ((Bytes{der[0], der[1], der[2], der[3], der[4]}), (Bytes{0x02, 0x82, 0x01, 0x01, 0x00}));
}

TEST(IdentityTokenDer, LengthsUseTheShortestDefiniteForm) {
    using vellicor::identity_token::derWrap;
    EXPECT_EQ(derWrap(0x30, Bytes(127, 0)).at(1), 127);
    const auto long128 = derWrap(0x30, Bytes(128, 0));
    EXPECT_EQ((Bytes{long128[0], long128[1], long128[2]}), (Bytes{0x30, 0x81, 0x80}));
    const auto long256 = derWrap(0x04, Bytes(256, 0));
    EXPECT_EQ((Bytes{long256[0], long256[1], long256[2], long256[3]}), (Bytes{0x04, 0x82, 0x01, 0x00}));
    EXPECT_EQ(long256.size(), 260u);
}

// The RSAPublicKey built from a key set's "n" and "e" is exactly the DER that Wycheproof publishes
// for the same key, for every key of the RS256 vectors.
TEST(IdentityTokenDer, KeyFromModulusAndExponentMatchesWycheproof) {
    const char* shared = std::getenv("QUILLON_SHARED_DIR");
    ASSERT_NE(shared, nullptr);
    std::ifstream in(std::string(shared) + "/testdata/wycheproof/rsa_signature_2048_sha256_test.json");
    ASSERT_TRUE(in);
    const auto vectors = json::parse(in);
    auto hex = [](const std::string& text) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        return out;
    };
    for (const auto& group : vectors.at("testGroups")) {
        auto integers = vellicor::identity_token::derInteger(hex(group.at("publicKey").at("modulus")));
        const auto e = vellicor::identity_token::derInteger(hex(group.at("publicKey").at("publicExponent")));
        integers.insert(integers.end(), e.begin(), e.end());
        EXPECT_EQ(vellicor::identity_token::derWrap(0x30, integers), hex(group.at("publicKeyAsn")));
    }
}

}  // namespace
