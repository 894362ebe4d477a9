#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// A point in time as a token states it: seconds since 1970 as a floating-point number, so any
// JSON number fits without overflow.
using TokenTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// What a verified identity token vouches for.
struct IdentityClaims {
    std::string sub;
    TokenTime iat;
};

// The package's single judge of Apple and Google identity tokens: an RS256 compact JWS checked
// against the provider's published key set (the document's bytes), its issuer, subject, times,
// audience and nonce. Pure: no clock, no state, no network. Throws VellicorError
// "request_invalid" (malformed, unverifiable or not for us), "request_expired" (now at or after
// "exp") or "other_request" (a different nonce); the last two only for tokens that passed every
// check before them.
IdentityClaims verifyIdentityToken(std::string_view token, std::string_view provider,
                                   std::span<const std::uint8_t> jwks, const std::vector<std::string>& audiences,
                                   std::string_view expectedNonce, std::chrono::system_clock::time_point now);

// The issuers accepted for a provider: two forms for "google", one for "apple", none otherwise.
std::vector<std::string> acceptedIssuers(std::string_view provider);

namespace identity_token {

// One base64url segment to a JSON object, or none.
std::optional<nlohmann::json> jsonObject(std::string_view segment);

// Unsigned big-endian bytes to a DER INTEGER (leading zeros dropped, one added before a set top bit).
Bytes derInteger(std::span<const std::uint8_t> value);

// A tag and its content to one DER element with a definite length.
Bytes derWrap(std::uint8_t tag, std::span<const std::uint8_t> content);

}  // namespace identity_token

}  // namespace vellicor
