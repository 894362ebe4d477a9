/*
 * Implements the registry's signed texts. Request and Add texts are newline-joined lines beginning
 * with "vck1", signed by sign (ECDSA, then low-S, then base64url) and checked by verify. verify
 * accepts only decodable texts of the right byte lengths and low-S signatures. signAdd and
 * verifyAdd build the same addText from the same fields, so any change to its lines stops existing
 * records from verifying. validate bounds app ids by UTF-16 length using a strict UTF-8 walk.
 * Nonces are either random (newNonce) or SHA-256 hashes of tagged texts (localNonce, addNonce,
 * helloHash).
 */
#include "vellicor/keys/Keyholes.h"

#include "crypto/EcdsaSignature.h"
#include "crypto/SecureRandom.h"
#include "crypto/Sha256.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

using crypto::EcdsaSignature;
using crypto::P256PrivateKey;
using crypto::P256PublicKey;
using crypto::SecureRandom;
using crypto::Sha256;

namespace {

// UTF-16 length of a UTF-8 text; none when the text is not valid UTF-8.
std::optional<std::size_t> utf16Length(std::string_view text) {
    // The lead byte fixes the sequence length and its payload bits, and each continuation byte
    // must be 10xxxxxx. Example: "é" is C3 A9, so len 2, cp 0x03, then (0x03 << 6) | 0x29 = 0xE9,
    // which is one unit; a four-byte character at or above U+10000 counts two.
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text fails rather than reading past it.
        if (i + len > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
        // values past U+10FFFF are refused too.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

std::string hashText(std::string_view text) {
    const auto digest = Sha256::digest(text);
    return Binding::b64u(digest);
}

}  // namespace

Bytes randomBytes(std::size_t count) { return SecureRandom::bytes(count); }

std::string localNonce(std::string_view prefix, std::string_view id) {
    std::string text;
    text.reserve(prefix.size() + 1 + id.size());
    text.append(prefix).append("|").append(id);
    return hashText(text);
}

void Keyholes::validate(std::string_view appId) {
    const auto units = utf16Length(appId);
    // The limit counts UTF-16 units, not bytes: 64 characters at or above U+10000 make 128 units
    // and pass, while 65 of them fail.
    if (appId.empty() || !units || *units > 128 || appId.find('\n') != std::string_view::npos) {
        throw VellicorError("bad_request");
    }
}

std::string Keyholes::newNonce() { return Binding::b64u(randomBytes(16)); }

std::string Keyholes::sign(std::string_view text, const P256PrivateKey& key) {
    const auto raw = key.sign(text);
    const auto low = lowS(raw);
    return Binding::b64u(low);
}

Bytes Keyholes::lowS(std::span<const std::uint8_t> signature) {
    Bytes out(signature.begin(), signature.end());
    // isLowS is false for any length but 64, so the size test keeps odd-length input unchanged
    // rather than indexing past it.
    if (isLowS(signature) || signature.size() != 64) return out;
    const auto& n = kOrder;
    int borrow = 0;
    // n - s is computed byte by byte from the least significant end with a borrow; r, the first 32
    // bytes, is kept. Example: n[31] = 0x51 and s[31] = 0x60 give d = -15, so the byte is 0xF1 and
    // 1 is borrowed from the next byte.
    for (int i = 31; i >= 0; --i) {
        const int d = int(n[i]) - int(signature[32 + i]) - borrow;
        borrow = d < 0 ? 1 : 0;
        out[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    return out;
}

bool Keyholes::isLowS(std::span<const std::uint8_t> signature) {
    if (signature.size() != 64) return false;
    const auto& half = kHalfOrder;
    // s is compared with n >> 1 big-endian from the top byte; the first differing byte decides,
    // and an s equal to n >> 1 counts as low.
    for (std::size_t i = 0; i < 32; ++i) {
        if (signature[32 + i] != half[i]) return signature[32 + i] < half[i];
    }
    return true;
}

bool Keyholes::verify(std::string_view key, std::string_view text, std::string_view signature) noexcept {
    try {
        const auto keyBytes = Binding::fromCanonicalB64u(key);
        if (!keyBytes || keyBytes->size() != 65) return false;
        const auto sig = Binding::fromCanonicalB64u(signature);
        if (!sig || sig->size() != 64) return false;
        // ECDSA would also accept (r, n - s), so high-S is refused here to leave each signature
        // with one accepted form.
        if (!isLowS(*sig)) return false;
        const auto pub = P256PublicKey::fromX963(*keyBytes);
        if (!pub) return false;
        return pub->verify(text, *sig);
    } catch (...) {
        return false;
    }
}

std::string Keyholes::publicKeyText(const P256PublicKey& key) {
    const auto x963 = key.x963();
    return Binding::b64u(x963);
}

std::string Keyholes::requestText(std::string_view appId, std::string_view keyText, std::string_view method,
                                  std::string_view pathLine, std::string_view body, std::string_view audience,
                                  std::int64_t time, std::string_view nonce) {
    // The body bytes are hashed exactly as sent, so "{}" and "{ }" sign differently; signer and
    // verifier must use the same bytes.
    const auto bodyHash = Binding::b64u(Sha256::digest(body));
    std::string text = "vck1\nreq\n";
    text.append(appId).append("\n");
    text.append(keyText).append("\n");
    text.append(method).append("\n");
    text.append(pathLine).append("\n");
    text.append(bodyHash).append("\n");
    text.append(audience).append("\n");
    text.append(std::to_string(time)).append("\n");
    text.append(nonce);
    return text;
}

std::string Keyholes::headerValue(std::string_view keyText, std::int64_t time, std::string_view nonce,
                                  std::string_view signature) {
    std::string value = "v1 k=";
    value.append(keyText).append(" t=").append(std::to_string(time));
    value.append(" n=").append(nonce).append(" s=").append(signature);
    return value;
}

std::string Keyholes::addText(std::string_view appId, std::string_view key, KeyholeRole role, std::int64_t issued,
                              std::string_view signer) {
    std::string text = "vck1\nadd\n";
    text.append(appId).append("\n");
    text.append(key).append("\n");
    text.append(keyholeRoleText(role)).append("\n");
    text.append(std::to_string(issued)).append("\n");
    text.append(signer);
    return text;
}

Add Keyholes::signAdd(std::string_view appId, std::string_view key, KeyholeRole role,
                      std::chrono::system_clock::time_point issued, DeviceKeys& keys) {
    validate(appId);
    const auto keyBytes = Binding::fromCanonicalB64u(key);
    if (!keyBytes || keyBytes->size() != 65) throw VellicorError("bad_request");
    // The issued time is truncated to whole milliseconds, and the same value goes into both the
    // text and the record so that verifyAdd rebuilds identical text.
    const std::int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(issued.time_since_epoch()).count();
    // The device key is read only after the app id and key text pass, so bad input never touches
    // the store.
    const auto privateKey = keys.privateKey();
    const auto signer = publicKeyText(privateKey.publicKey());
    const auto text = addText(appId, key, role, millis, signer);
    Add add;
    add.key = std::string(key);
    add.role = role;
    add.issued = millis;
    add.signer = signer;
    add.s = sign(text, privateKey);
    return add;
}

bool Keyholes::verifyAdd(std::string_view appId, const Add& add) noexcept {
    try {
        const auto keyBytes = Binding::fromCanonicalB64u(add.key);
        if (!keyBytes || keyBytes->size() != 65) return false;
        // The text is rebuilt from the record's own fields, so role and issued must come back
        // exactly as they were signed.
        const auto text = addText(appId, add.key, add.role, add.issued, add.signer);
        return verify(add.signer, text, add.s);
    } catch (...) {
        return false;
    }
}

std::string Keyholes::addNonce(std::string_view id, std::span<const std::uint8_t> signer) {
    // The signer enters as its 43-character hash, so the inner text is always id + "|" + a
    // fixed-length part.
    const auto signerHash = Binding::b64u(Sha256::digest(signer));
    std::string inner;
    inner.append(id).append("|").append(signerHash);
    return localNonce("vcp2", inner);
}

std::optional<std::string> Keyholes::helloHash(std::string_view t, const std::optional<std::string>& k,
                                               const std::optional<std::string>& r) {
    // k and r go together: t alone hashes "t", and with both the hashed text is "t|k|r".
    if (k.has_value() != r.has_value()) return std::nullopt;
    if (!k) return hashText(t);
    std::string text;
    text.append(t).append("|").append(*k).append("|").append(*r);
    return hashText(text);
}

}  // namespace vellicor
