/*
 * Generates RSA keys with OpenSSL and uses them to sign JWT-shaped tokens. key keeps one minter
 * per index for the whole process. The constructor derives the base64url modulus and exponent that
 * jwk publishes. mint builds header.payload, signs it with RS256 through sign and appends the
 * signature.
 */
#include "support/signin/TokenMinter.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "vellicor/keys/Binding.h"

namespace signin_support {

namespace {

std::string bignumB64u(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("no RSA parameter");
    // The number as minimal big-endian bytes with no leading zero, the form a JWK "n" or "e"
    // holds.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return vellicor::Binding::b64u(bytes);
}

}  // namespace

std::string TokenMinter::b64u(std::string_view bytes) { return vellicor::Binding::b64u(bytes); }

const TokenMinter& TokenMinter::key(int index) {
    // Static state shared by every call. Keys are generated lazily under the mutex and held by
    // unique_ptr, so a returned reference stays valid for the rest of the process even as the map
    // grows.
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<TokenMinter>> keys;
    std::lock_guard lock(mutex);
    auto& slot = keys[index];
    // For example, key(2) gets the kid "test-key-2".
    if (!slot) slot.reset(new TokenMinter("test-key-" + std::to_string(index)));
    return *slot;
}

TokenMinter::TokenMinter(std::string kid) : kid_(std::move(kid)) {
    // Failure throws. On success the shared_ptr takes ownership, with EVP_PKEY_free as its
    // deleter.
    EVP_PKEY* raw = EVP_RSA_gen(2048);
    if (raw == nullptr) throw std::runtime_error("RSA key generation failed");
    key_.reset(raw, EVP_PKEY_free);
    n_ = bignumB64u(raw, OSSL_PKEY_PARAM_RSA_N);
    e_ = bignumB64u(raw, OSSL_PKEY_PARAM_RSA_E);
}

nlohmann::json TokenMinter::jwk() const {
    return {{"kty", "RSA"}, {"kid", kid_}, {"use", "sig"}, {"alg", "RS256"}, {"n", n_}, {"e", e_}};
}

std::string TokenMinter::jwks(const std::vector<nlohmann::json>& keys) { return nlohmann::json{{"keys", keys}}.dump(); }

std::string TokenMinter::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // The first pass, with a null buffer, only reports the maximum signature size. The second pass
    // writes the signature, and resize then trims it to the length actually written.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    signature.resize(length);
    return b64u(signature);
}

std::string TokenMinter::mintRaw(std::string_view headerJson, std::string_view payloadJson) const {
    // The texts are encoded byte for byte as given, so a test can sign JSON with any key order or
    // spacing, or even invalid JSON.
    const auto signingInput = b64u(headerJson) + "." + b64u(payloadJson);
    return signingInput + "." + sign(signingInput);
}

std::string TokenMinter::mint(const nlohmann::json& header, const nlohmann::json& payload) const {
    return mintRaw(header.dump(), payload.dump());
}

std::string TokenMinter::mint(const nlohmann::json& payload) const {
    return mint(nlohmann::json{{"alg", "RS256"}, {"kid", kid_}}, payload);
}

nlohmann::json TokenMinter::claims(std::string_view issuer, std::string_view audience, std::string_view nonce,
                                   std::int64_t iat, std::int64_t exp, std::string_view sub) {
    // iat and exp are passed through unchanged; the caller picks them against whatever clock the
    // checker uses.
    return {{"iss", issuer}, {"sub", sub}, {"aud", audience}, {"iat", iat}, {"exp", exp}, {"nonce", nonce}};
}

}  // namespace signin_support
