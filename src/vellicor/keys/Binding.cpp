/*
 * Encodes bytes as unpadded base64url and decodes such text back. Both readers share one routine:
 * it packs 6 bits per character into an accumulator and emits a byte each time 8 bits are
 * available. The canonical reader also rejects text whose leftover bits are not zero.
 */
#include "vellicor/keys/Binding.h"

namespace vellicor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Steps shared by both readers. `canonical` adds the rule that the bits a final partial group
// leaves unused must be zero, which is exactly "encoding the bytes again gives the input".
std::optional<Bytes> decode(std::string_view text, bool canonical) {
    for (unsigned char c : text) {
        if (valueOf(c) < 0) return std::nullopt;
    }
    // One leftover character cannot carry a whole byte: standard base64 refuses it too.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    // Room for the decoded bytes. For example, 6 characters reserve 6/4*3+2 = 5, and they decode
    // to 4 bytes.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        // Older bits are shifted out of the 32-bit accumulator harmlessly, since each byte is
        // masked with 0xFF and fewer than 8 bits are ever left pending.
        acc = (acc << 6) | static_cast<std::uint32_t>(valueOf(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // For example, "AB" gives 12 bits: one byte 0x00 is emitted and the 4 leftover bits equal 1,
    // so the canonical reader rejects it. "AA" yields the same byte with zero leftover bits and is
    // accepted.
    if (canonical && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string Binding::b64u(std::span<const std::uint8_t> bytes) {
    std::string out;
    // (n*4+2)/3 is the unpadded length: 1 byte gives 2 characters, 2 bytes give 3, and 3 bytes
    // give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // A single trailing byte needs two characters whose last 4 bits are zero. Two trailing bytes
    // need three characters whose last 2 bits are zero. These zero bits are what the canonical
    // reader checks.
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::string Binding::b64u(std::string_view bytes) {
    // Views the characters as unsigned bytes in place, then encodes them like any byte span.
    return b64u(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> Binding::fromB64u(std::string_view text) { return decode(text, false); }

std::optional<Bytes> Binding::fromCanonicalB64u(std::string_view text) { return decode(text, true); }

}  // namespace vellicor
