/*
 * Implements TeamCrypto on top of ICU, the secure random source, SHA-256, PBKDF2 and AES-GCM.
 * Password and name text is turned into NFKC scalars by `nfkc`, which refuses ill-formed UTF-8
 * instead of replacing it. Each intermediate buffer that held such text is overwritten through
 * `scrub` or secureWipe. `norm` uses those scalars to fold white space and ASCII case, `nameHash`
 * hashes the normalised name together with the app id and team, and `pbkdf2` feeds the normalised
 * password to PBKDF2. Cipher failures surface as "internal", except in `open`, which turns every
 * failure into none.
 */
#include "vellicor/team/TeamCrypto.h"
#include "crypto/SecureWipe.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <exception>
#include <utility>

#include "crypto/AesGcm.h"
#include "crypto/Pbkdf2.h"
#include "crypto/SecretBuffer.h"
#include "crypto/SecureRandom.h"
#include "crypto/Sha256.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

using crypto::SecretBuffer;

// The 25 scalars with the Unicode White_Space property, as closed ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 10> kSpaces = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// getBuffer(-1) exposes the whole capacity, not only the current length, so text left past the end
// by earlier edits is wiped too; releaseBuffer(0) then leaves the string empty.
void scrub(icu::UnicodeString& text) {
    const auto capacity = text.getCapacity();
    if (UChar* buffer = text.getBuffer(-1)) {
        crypto::secureWipe(
            {reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(capacity) * sizeof(UChar)});
        text.releaseBuffer(0);
    }
}

// Wipes size() scalars; any spare capacity beyond that is not touched.
void scrub(std::u32string& text) {
    crypto::secureWipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size() * sizeof(char32_t)});
}

// The NFKC form of a UTF-8 text as scalars; none when the text is not well-formed UTF-8.
// Intermediate copies are wiped, since passwords pass through here.
std::optional<std::u32string> nfkc(std::string_view text) {
    // Refuses very long texts so that the int32 lengths ICU takes stay in range.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    // Strict conversion: an ill-formed sequence is an error here, not a replacement character.
    u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString source;
    // An empty text skips conversion, so an empty string is normalised.
    if (units > 0) {
        status = U_ZERO_ERROR;
        UChar* buffer = source.getBuffer(units);
        if (!buffer) return std::nullopt;
        u_strFromUTF8(buffer, units, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
        // On failure the buffer is released with length 0, so no partial text remains as content
        // before the wipe.
        source.releaseBuffer(U_SUCCESS(status) ? units : 0);
        if (U_FAILURE(status)) {
            scrub(source);
            return std::nullopt;
        }
    }
    status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !normalizer) {
        scrub(source);
        return std::nullopt;
    }
    icu::UnicodeString normal = normalizer->normalize(source, status);
    scrub(source);
    if (U_FAILURE(status)) {
        scrub(normal);
        return std::nullopt;
    }
    // countChar32 sizes the output exactly, which leaves no room for a terminator; that is why
    // U_STRING_NOT_TERMINATED_WARNING is accepted below.
    std::u32string scalars(static_cast<std::size_t>(normal.countChar32()), U'\0');
    UErrorCode convert = U_ZERO_ERROR;
    normal.toUTF32(reinterpret_cast<UChar32*>(scalars.data()), static_cast<std::int32_t>(scalars.size()), convert);
    scrub(normal);
    if (U_FAILURE(convert) && convert != U_STRING_NOT_TERMINATED_WARNING) {
        scrub(scalars);
        return std::nullopt;
    }
    return scalars;
}

std::string utf8(const std::u32string& scalars) {
    std::string out;
    out.reserve(scalars.size() * 4);  // no regrowth leaves a partial copy behind
    auto text = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                              static_cast<std::int32_t>(scalars.size()));
    text.toUTF8String(out);
    scrub(text);
    return out;
}

// Covers C0 controls (0x00–0x1F), DEL, and C1 controls (0x80–0x9F).
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Bytes TeamCrypto::random(std::size_t count) { return crypto::SecureRandom::bytes(count); }

Bytes TeamCrypto::sha(std::string_view prefix, std::span<const std::uint8_t> data) {
    crypto::Sha256 hash;
    hash.update(prefix);
    hash.update(data);
    const auto digest = hash.finish();
    return Bytes(digest.begin(), digest.end());
}

ScrubbedBytes TeamCrypto::pbkdf2(std::string_view password, std::string_view salt) {
    auto scalars = nfkc(password);
    // Ill-formed UTF-8 is reported as "internal", not as a password error.
    if (!scalars) throw VellicorError("internal");
    std::string text = utf8(*scalars);
    scrub(*scalars);
    // The normalised UTF-8 is copied into ScrubbedBytes and the string's own buffer is wiped next,
    // so both copies end up cleared.
    const ScrubbedBytes normal(bytesOf(text));
    crypto::secureWipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    // The output is sized to kKeySize up front, and PBKDF2 writes into it in place through
    // writable().
    ScrubbedBytes out(Bytes(kKeySize, 0));
    try {
        const auto saltBytes = bytesOf(salt);
        crypto::Pbkdf2::hmacSha256(normal.span(), saltBytes, kRounds, out.writable());
    } catch (const std::exception&) {
        throw VellicorError("internal");
    }
    return out;
}

Bytes TeamCrypto::seal(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                       std::span<const std::uint8_t> nonce, std::string_view aad) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize) throw VellicorError("internal");
    try {
        const auto aadBytes = bytesOf(aad);
        const auto sealed = crypto::AesGcm::seal(key, nonce, plain, aadBytes);
        // The nonce is placed first, giving nonce + ciphertext + tag: 5 plain bytes give 12 + 5 +
        // 16 = 33 bytes.
        Bytes out(nonce.begin(), nonce.end());
        out.insert(out.end(), sealed.begin(), sealed.end());
        return out;
    } catch (const std::exception&) {
        throw VellicorError("internal");
    }
}

std::optional<Bytes> TeamCrypto::open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key,
                                      std::string_view aad) noexcept {
    // Anything shorter than 12 + 16 = 28 bytes cannot hold both the nonce and the tag.
    if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    try {
        const auto aadBytes = bytesOf(aad);
        return crypto::AesGcm::open(key, sealed.first(kNonceSize), sealed.subspan(kNonceSize), aadBytes);
    } catch (...) {
        return std::nullopt;
    }
}

bool TeamCrypto::isSpace(char32_t scalar) {
    for (const auto& [from, to] : kSpaces) {
        if (scalar >= from && scalar <= to) return true;
    }
    return false;
}

std::string TeamCrypto::norm(std::string_view name) {
    const auto scalars = nfkc(name);
    if (!scalars) throw VellicorError("name_invalid");
    std::u32string out;
    bool pendingSpace = false;
    // White space is never copied. A run of it sets pendingSpace, and a single space is written
    // before the next kept scalar only if something came before it, so leading and trailing runs
    // vanish. For example, "  Ab \t c " becomes "ab c".
    for (const char32_t c : *scalars) {
        if (isSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.empty()) out.push_back(U' ');
        pendingSpace = false;
        out.push_back(c);
    }
    for (char32_t& c : out) {
        // This check runs after folding, so tab, newline and 0x85, which are White_Space, have
        // already become spaces; any other control character fails.
        if (isControl(c)) throw VellicorError("name_invalid");
        if (c >= U'A' && c <= U'Z') c += 0x20;
    }
    // The limit counts scalars after normalisation and space folding.
    if (out.empty() || out.size() > kMaxNameScalars) throw VellicorError("name_invalid");
    return utf8(out);
}

std::string TeamCrypto::nameHash(std::string_view appId, std::string_view team, std::string_view name) {
    const auto normal = norm(name);
    std::string text = "vct1/name|";
    // The name is normalised first, so names that differ only in ASCII case or spacing give the
    // same hash.
    text.append(appId).append("|").append(team).append("|").append(normal);
    return Binding::b64u(sha(text));
}

std::size_t TeamCrypto::nfkcLength(std::string_view text) {
    auto scalars = nfkc(text);
    if (!scalars) throw VellicorError("internal");
    // The size is read before the scalars are wiped.
    const auto length = scalars->size();
    scrub(*scalars);
    return length;
}

}  // namespace vellicor
