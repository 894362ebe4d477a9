/*
 * Seals and opens the AES-GCM bodies of pairing messages and frames them for TCP. Each body is a
 * fresh 12-byte nonce followed by what AesGcm::seal returns, bound through aad to the request id
 * and direction, so it opens only under the same key, id and direction. seal prefixes the 4-byte
 * length that bodyLength reads back.
 */
#include "vellicor/local/LocalSeal.h"

#include <stdexcept>

#include "crypto/AesGcm.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {
using crypto::AesGcm;
}

Bytes LocalSeal::aad(std::string_view id, std::string_view direction) {
    // For id "abc" and direction "reply" the associated data is the bytes of "vcl2|abc|reply".
    std::string text = "vcl2|";
    text.append(id);
    text.push_back('|');
    text.append(direction);
    return bytesOf(text);
}

Bytes LocalSeal::sealBody(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key,
                          std::string_view id, std::string_view direction) {
    if (key.size() != kKeySize) throw VellicorError("sealed_invalid");
    // Known before sealing: the body is always the plaintext plus nonce and tag.
    if (plaintext.size() > kMaxPlaintext) throw VellicorError("frame_too_long");
    // Drawing the nonce is part of sealing: a failing system random source is a failed seal
    // like any other, never an error of another kind.
    Bytes body;
    Bytes sealed;
    try {
        body = randomBytes(AesGcm::kNonceSize);
        sealed = AesGcm::seal(key, body, plaintext, aad(id, direction));
    } catch (const std::runtime_error&) {
        throw VellicorError("sealed_invalid");
    }
    body.insert(body.end(), sealed.begin(), sealed.end());
    if (body.size() > kMaxBody) throw VellicorError("frame_too_long");
    return body;
}

Bytes LocalSeal::seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key, std::string_view id,
                      std::string_view direction) {
    const Bytes body = sealBody(plaintext, key, id, direction);
    // The cast loses no bits because sealBody caps the body at 16384 bytes; a 300-byte body gives
    // the header 00 00 01 2C.
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes frame{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::size_t LocalSeal::bodyLength(std::span<const std::uint8_t> header) {
    if (header.size() != 4) throw VellicorError("sealed_invalid");
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked from the header alone, so a length above 16384 is refused before any body bytes are
    // needed.
    if (n > kMaxBody) throw VellicorError("frame_too_long");
    return n;
}

Bytes LocalSeal::openBody(std::span<const std::uint8_t> body, std::span<const std::uint8_t> key, std::string_view id,
                          std::string_view direction) {
    if (key.size() != kKeySize || body.size() < kOverhead) throw VellicorError("sealed_invalid");
    // The first 12 bytes are the nonce; the rest, ciphertext and 16-byte tag, goes to
    // AesGcm::open, whose empty result becomes sealed_invalid.
    auto opened =
        AesGcm::open(key, body.first(AesGcm::kNonceSize), body.subspan(AesGcm::kNonceSize), aad(id, direction));
    if (!opened) throw VellicorError("sealed_invalid");
    return std::move(*opened);
}

}  // namespace vellicor
