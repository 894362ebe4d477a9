/*
 * Parses a browser admission QR. It takes the join link's fragment, requires the "vcw1:" tag and
 * splits the rest into six "."-separated parts. Each part is checked in turn, and the first
 * failure throws "qr_invalid". accepts runs parse inside succeeds, so it answers false for any
 * VellicorError.
 */
#include "vellicor/local/BrowserQR.h"

#include <vector>

#include "crypto/P256PublicKey.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"

namespace vellicor {

namespace {

// Splits at ".", at most `maxSplits` times, keeping empty parts.
std::vector<std::string> split(const std::string& text, std::size_t maxSplits) {
    // Example: split("a..b.c", 2) gives {"a", "", "b.c"}; with maxSplits npos it splits at every
    // dot.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < maxSplits) {
        const auto dot = text.find('.', start);
        if (dot == std::string::npos) break;
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool canonicalOf(const std::string& text, std::size_t size) {
    // Requires canonical base64url that decodes to exactly `size` bytes.
    auto bytes = Binding::fromCanonicalB64u(text);
    return bytes && bytes->size() == size;
}

// ^[1-9][0-9]{0,14}$: at most 15 digits, so it always fits a signed 64-bit integer.
std::optional<std::int64_t> expiry(const std::string& text) {
    // Example: "0" and "012" fail the leading-digit rule, and a 13-digit millisecond time passes.
    // Fifteen digits stay below 10^15, far under the int64 limit.
    if (text.empty() || text.size() > 15 || text[0] < '1' || text[0] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool tokenFits(const std::string& token) {
    // The token must be exactly three non-empty segments, each decoding as base64url; canonical
    // form is not required here.
    const auto parts = split(token, std::string::npos);
    if (parts.size() != 3) return false;
    for (const auto& part : parts) {
        if (part.empty() || !Binding::fromB64u(part)) return false;
    }
    return true;
}

}  // namespace

BrowserQR BrowserQR::parse(const std::string& text) {
    const auto payload = LocalQR::fragment(text);
    if (!payload || payload->compare(0, kTag.size(), kTag) != 0) throw VellicorError("qr_invalid");
    // Five splits leave any further dots in the sixth part, so the token keeps its own two dots:
    // "i.k.google.9.s.h.p.t" gives token "h.p.t".
    const auto parts = split(payload->substr(kTag.size()), 5);
    if (parts.size() != 6) throw VellicorError("qr_invalid");

    if (!canonicalOf(parts[0], 16)) throw VellicorError("qr_invalid");
    auto key = Binding::fromCanonicalB64u(parts[1]);
    // The key must be 65 bytes and accepted by fromX963 as a P-256 point.
    if (!key || key->size() != 65 || !crypto::P256PublicKey::fromX963(*key)) {
        throw VellicorError("qr_invalid");
    }
    if (parts[2] != "google" && parts[2] != "apple") throw VellicorError("qr_invalid");
    const auto exp = expiry(parts[3]);
    if (!exp) throw VellicorError("qr_invalid");
    if (!canonicalOf(parts[4], 64)) throw VellicorError("qr_invalid");
    if (!tokenFits(parts[5])) throw VellicorError("qr_invalid");

    BrowserQR qr;
    qr.appId = *LocalQR::appId(text);
    qr.id = parts[0];
    qr.key = parts[1];
    qr.provider = parts[2];
    // The consent reuses parts[0] as its id, so consent.id always equals qr.id.
    qr.consent = AdmitConsent{parts[0], *exp, parts[4]};
    qr.token = parts[5];
    return qr;
}

bool BrowserQR::accepts(const std::string& text) {
    return succeeds([&] { parse(text); });
}

}  // namespace vellicor
