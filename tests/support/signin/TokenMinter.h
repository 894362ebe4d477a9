#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct evp_pkey_st;

namespace signin_support {

// Mints RS256 identity tokens with chosen headers and claims, signed by RSA keys generated at
// test time, and writes the key-set document (JWKS) that publishes them.
class TokenMinter {
public:
    // A signing key: an RSA-2048 key generated once per process for each index and shared.
    static const TokenMinter& key(int index = 0);

    const std::string& kid() const { return kid_; }
    // base64url of the modulus and the exponent, as a key set publishes them.
    const std::string& n() const { return n_; }
    const std::string& e() const { return e_; }

    // {"kty":"RSA","kid":kid,"use":"sig","alg":"RS256","n":n,"e":e}
    nlohmann::json jwk() const;
    // {"keys":[jwk of each given key]} as text.
    static std::string jwks(const std::vector<nlohmann::json>& keys);
    std::string jwks() const { return jwks({jwk()}); }

    // base64url of the RS256 signature over the text.
    std::string sign(std::string_view message) const;

    // header.payload.signature with both JSON texts base64url-encoded as written.
    std::string mintRaw(std::string_view headerJson, std::string_view payloadJson) const;
    std::string mint(const nlohmann::json& header, const nlohmann::json& payload) const;
    // With the header {"alg":"RS256","kid":kid}.
    std::string mint(const nlohmann::json& payload) const;

    // Claims of a token that passes every check: iss, sub, aud, iat, exp, nonce.
    static nlohmann::json claims(std::string_view issuer, std::string_view audience, std::string_view nonce,
                                 std::int64_t iat, std::int64_t exp, std::string_view sub = "001234.subject");

    static std::string b64u(std::string_view bytes);

private:
    explicit TokenMinter(std::string kid);

    std::string kid_;
    std::shared_ptr<evp_pkey_st> key_;
    std::string n_;
    std::string e_;
};

}  // namespace signin_support
