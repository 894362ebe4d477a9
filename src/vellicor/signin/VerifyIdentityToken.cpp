/*
 * Verifies an RS256 identity token against a JSON key set in a fixed order. It splits the token,
 * reads the header's alg and kid, and picks the key with that kid. It rebuilds that key as a
 * PKCS#1 DER public key and checks the signature over the first two segments. Only then does it
 * read the payload's issuer, subject, times, audience and nonce. The anonymous helpers split text
 * and look up typed JSON members; the identity_token functions turn base64url into JSON and do the
 * minimal DER encoding the key parser needs.
 */
#include "vellicor/signin/VerifyIdentityToken.h"

#include <algorithm>

#include "crypto/RsaPublicKey.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

constexpr std::string_view kAppleIssuer = "https://appleid.apple.com";
constexpr std::string_view kGoogleIssuer = "https://accounts.google.com";
constexpr std::string_view kGoogleIssuerBare = "accounts.google.com";

// Every malformed or unverifiable case comes here, so callers see one error code whichever check
// failed.
[[noreturn]] void invalid() { throw VellicorError("request_invalid"); }

// Splits at every dot: "a.b.c" gives three parts, "a.b.c.d" four, and "a..b" keeps its empty
// middle part. The count test below therefore rejects any token without exactly two dots.
std::vector<std::string_view> splitDots(std::string_view token) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = token.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(token.substr(start));
            return parts;
        }
        parts.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
}

// Returns a pointer into object, valid while object lives, or null when the name is absent.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A member of another type (number, null, object) counts as absent, so the callers' optional
// comparisons treat it like a missing field.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

// Issuers are later compared as exact text; an unknown provider yields an empty list, so every
// token for it fails the issuer check.
std::vector<std::string> acceptedIssuers(std::string_view provider) {
    if (provider == "google") return {std::string(kGoogleIssuer), std::string(kGoogleIssuerBare)};
    if (provider == "apple") return {std::string(kAppleIssuer)};
    return {};
}

namespace identity_token {

// Parsing runs with exceptions off, so bad JSON gives a discarded value instead of throwing. Valid
// JSON that is an array or a scalar is also refused.
std::optional<nlohmann::json> jsonObject(std::string_view segment) {
    auto bytes = Binding::fromB64u(segment);
    if (!bytes) return std::nullopt;
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

// Uses the short form for lengths under 128, otherwise 0x80 plus the byte count, then the length
// big-endian. Example: 300 bytes of content get 0x82 0x01 0x2C before them.
Bytes derWrap(std::uint8_t tag, std::span<const std::uint8_t> content) {
    Bytes out;
    out.reserve(content.size() + 10);
    out.push_back(tag);
    if (content.size() < 128) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        Bytes length;
        for (auto n = content.size(); n > 0; n >>= 8)
            length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xff));
        out.push_back(static_cast<std::uint8_t>(0x80 + length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Example: value 00 80 loses its zero, leaving 80, whose top bit is set, so a 00 is put back and
// the result is 02 02 00 80. An empty or all-zero value becomes 02 01 00.
Bytes derInteger(std::span<const std::uint8_t> value) {
    auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    Bytes content(first, value.end());
    if (content.empty() || content.front() >= 0x80) content.insert(content.begin(), 0);
    return derWrap(0x02, content);
}

}  // namespace identity_token

IdentityClaims verifyIdentityToken(std::string_view token, std::string_view provider,
                                   std::span<const std::uint8_t> jwks, const std::vector<std::string>& audiences,
                                   std::string_view expectedNonce, std::chrono::system_clock::time_point now) {
    using namespace identity_token;

    const auto issuers = acceptedIssuers(provider);

    const auto segments = splitDots(token);
    if (segments.size() != 3) invalid();

    const auto header = jsonObject(segments[0]);
    if (!header) invalid();
    // Comparing optionals means a missing or non-text alg fails just like a different one.
    if (textMember(*header, "alg") != std::optional<std::string>("RS256")) invalid();
    const auto kid = textMember(*header, "kid");
    if (!kid) invalid();

    const auto set = nlohmann::json::parse(jwks.begin(), jwks.end(), nullptr, false);
    if (set.is_discarded() || !set.is_object()) invalid();
    const auto* keys = member(set, "keys");
    if (keys == nullptr || !keys->is_array() || keys->empty()) invalid();
    // The whole set is rejected if any entry is not an object, even when the wanted key itself is
    // well formed.
    if (!std::all_of(keys->begin(), keys->end(), [](const nlohmann::json& k) { return k.is_object(); })) invalid();

    const nlohmann::json* chosen = nullptr;
    // The first key whose kid equals the header's wins. Keys without a text kid never match,
    // because their empty optional differs from the engaged kid.
    for (const auto& key : *keys) {
        if (textMember(key, "kid") == kid) {
            chosen = &key;
            break;
        }
    }
    if (chosen == nullptr) invalid();
    if (textMember(*chosen, "kty") != std::optional<std::string>("RSA")) invalid();
    const auto nText = textMember(*chosen, "n");
    if (!nText) invalid();
    const auto n = Binding::fromB64u(*nText);
    if (!n) invalid();
    const auto eText = textMember(*chosen, "e");
    if (!eText) invalid();
    const auto e = Binding::fromB64u(*eText);
    if (!e) invalid();

    // Assembles RSAPublicKey as DER, a SEQUENCE (0x30) of INTEGER n followed by INTEGER e, which
    // is what fromPkcs1Der reads.
    auto integers = derInteger(*n);
    const auto exponent = derInteger(*e);
    integers.insert(integers.end(), exponent.begin(), exponent.end());
    const auto der = derWrap(0x30, integers);
    const auto publicKey = crypto::RsaPublicKey::fromPkcs1Der(der);
    if (!publicKey) invalid();

    const auto signature = Binding::fromB64u(segments[2]);
    if (!signature) invalid();
    // The signed message is the header and payload exactly as they appear in the token, dot
    // included, so nothing is re-encoded before verifying.
    const std::string_view message = token.substr(0, segments[0].size() + 1 + segments[1].size());
    if (!publicKey->verifyPkcs1Sha256(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                                      *signature)) {
        invalid();
    }

    // The payload is parsed only after the signature holds, so no claim is read from an unsigned
    // body.
    const auto payload = jsonObject(segments[1]);
    if (!payload) invalid();

    const auto iss = textMember(*payload, "iss");
    if (!iss || std::find(issuers.begin(), issuers.end(), *iss) == issuers.end()) invalid();

    const auto sub = textMember(*payload, "sub");
    if (!sub || sub->empty()) invalid();

    const auto* iat = member(*payload, "iat");
    // Only the presence and numeric type of iat and exp are checked here; exp is compared with now
    // further down.
    if (iat == nullptr || !iat->is_number()) invalid();
    const auto* exp = member(*payload, "exp");
    if (exp == nullptr || !exp->is_number()) invalid();

    std::vector<std::string> tokenAudiences;
    const auto* aud = member(*payload, "aud");
    // aud counts as a list only when it is an array of texts. An array with any other element, and
    // any other form, is taken as one single value.
    const bool listOfTexts =
        aud != nullptr && aud->is_array() &&
        std::all_of(aud->begin(), aud->end(), [](const nlohmann::json& a) { return a.is_string(); });
    if (listOfTexts) {
        for (const auto& a : *aud) tokenAudiences.push_back(a.get<std::string>());
    } else {
        tokenAudiences.push_back(aud != nullptr && aud->is_string() ? aud->get<std::string>() : std::string());
    }
    bool audienceMatches = false;
    // One entry shared by the token's audiences and the caller's list is enough.
    for (const auto& mine : tokenAudiences) {
        if (std::find(audiences.begin(), audiences.end(), mine) != audiences.end()) {
            audienceMatches = true;
            break;
        }
    }
    if (!audienceMatches) invalid();

    // Example: with exp 1000 and now exactly 1000 seconds after the epoch, now equals expiry and
    // the token is already expired.
    const TokenTime expiry{std::chrono::duration<double>(exp->get<double>())};
    if (now >= expiry) throw VellicorError("request_expired");

    // A token with no nonce member also ends here, since an empty optional never equals the
    // expected value.
    if (textMember(*payload, "nonce") != std::optional<std::string>(expectedNonce))
        throw VellicorError("other_request");

    return IdentityClaims{*sub, TokenTime{std::chrono::duration<double>(iat->get<double>())}};
}

}  // namespace vellicor
