/*
 * Verifies Vellicor-Key request headers and Add records. check parses the header with a regex,
 * decodes the nonce, rebuilds the ten-line text (appId, key, method, target, body hash, audience,
 * time, nonce) and passes it to signedBy. signedBy requires unpadded canonical base64url for the
 * key (65 bytes) and signature (64 bytes), a second half that passes lowS, and a key that parses
 * as a point, then verifies. addSignedBy builds the seven-line Add text the same way. Each failing
 * step stops with a problem text.
 */
#include "support/registry/SignedHeaderCheck.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>
#include <regex>

#include "crypto/P256PublicKey.h"

namespace fakes {

namespace {

const unsigned char kHalfOrder[32] = {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B,
                                      0xCF, 0x42, 0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};

// memcmp on two equal-length big-endian byte strings orders them as numbers, so the signature's
// last 32 bytes must not exceed kHalfOrder. Equal passes.
bool lowS(const std::vector<unsigned char>& sig) {
    return sig.size() == 64 && std::memcmp(sig.data() + 32, kHalfOrder, 32) <= 0;
}

}  // namespace

std::string SignedHeaderCheck::b64u(const unsigned char* data, std::size_t size) {
    // The buffer holds 4 characters per 3 bytes rounded up, plus the NUL that EVP_EncodeBlock
    // writes. For 32 bytes that is 44 + 1, and n is 44.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    for (auto& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string SignedHeaderCheck::b64u(std::string_view bytes) {
    return b64u(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::vector<unsigned char>> SignedHeaderCheck::fromB64u(const std::string& text) {
    for (char c : text) {
        // Any character outside the URL alphabet is refused, '=' included.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    }
    // No byte count encodes to a length leaving remainder 1, so such text is refused at once.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string std64 = text;
    for (auto& c : std64) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    std::size_t pad = (4 - std64.size() % 4) % 4;
    std64.append(pad, '=');
    std::vector<unsigned char> out(std64.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std64.data()),
                                  static_cast<int>(std64.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so pad is subtracted: 43 characters pad to 44,
    // decode to 33, and leave 32.
    out.resize(static_cast<std::size_t>(n) - pad);
    // Re-encoding must give back the same text. This refuses spellings with nonzero unused
    // trailing bits, so each byte string has exactly one accepted text.
    if (b64u(out.data(), out.size()) != text) return std::nullopt;
    return out;
}

std::string SignedHeaderCheck::sha256B64u(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return b64u(digest, sizeof digest);
}

bool SignedHeaderCheck::signedBy(const std::string& keyText, const std::string& text, const std::string& sigText,
                                 std::string* problem) {
    auto key = fromB64u(keyText);
    auto sig = fromB64u(sigText);
    // Each comma expression stores the reason and returns false. problem must point somewhere;
    // both callers here pass a real string.
    if (!key || key->size() != 65) return *problem = "key is not 65 canonical bytes", false;
    if (!sig || sig->size() != 64) return *problem = "signature is not 64 canonical bytes", false;
    if (!lowS(*sig)) return *problem = "signature is high-S", false;
    // The key must be the 65-byte X9.63 form and lie on the curve.
    auto pub = crypto::P256PublicKey::fromX963(*key);
    if (!pub) return *problem = "key is not a point", false;
    if (!pub->verify(text, *sig)) return *problem = "signature does not verify", false;
    return true;
}

bool SignedHeaderCheck::addSignedBy(const std::string& appId, const std::string& key, const std::string& role,
                                    std::int64_t issued, const std::string& signer, const std::string& signature) {
    auto keyBytes = fromB64u(key);
    // Only the added key is checked here. The signer's key is checked inside signedBy.
    if (!keyBytes || keyBytes->size() != 65) return false;
    const std::string text =
        "vck1\nadd\n" + appId + "\n" + key + "\n" + role + "\n" + std::to_string(issued) + "\n" + signer;
    std::string problem;
    return signedBy(signer, text, signature, &problem);
}

bool SignedHeaderCheck::check(const std::string& appId, const std::string& method, const std::string& pathLine,
                              const std::string& body, const std::string& audience, const std::string& header,
                              Parts& parts, std::string& problem) {
    // The time allows no leading zeros or "+", so the signed time text has one spelling. Key,
    // nonce and signature allow only unpadded URL characters.
    static const std::regex form(
        R"(^v1 k=([A-Za-z0-9_-]+) t=(-?(?:0|[1-9][0-9]*)) n=([A-Za-z0-9_-]+) s=([A-Za-z0-9_-]+)$)");
    std::smatch m;
    if (!std::regex_match(header, m, form)) return problem = "header has not the v1 form", false;
    parts.key = m[1];
    parts.timeText = m[2];
    parts.nonce = m[3];
    parts.signature = m[4];
    try {
        // stoll throws for values beyond 64 bits, which the catch reports.
        parts.time = std::stoll(parts.timeText);
    } catch (...) {
        return problem = "time is not a 64-bit integer", false;
    }
    auto nonce = fromB64u(parts.nonce);
    // Sixteen bytes are 22 characters.
    if (!nonce || nonce->size() != 16) return problem = "nonce is not 16 canonical bytes", false;
    // The target is used as received, query included, and the body is hashed exactly as received.
    const std::string text = "vck1\nreq\n" + appId + "\n" + parts.key + "\n" + method + "\n" + pathLine + "\n" +
                             sha256B64u(body) + "\n" + audience + "\n" + parts.timeText + "\n" + parts.nonce;
    return signedBy(parts.key, text, parts.signature, &problem);
}

}  // namespace fakes
