/*
 * Strict hex helpers for the crypto tests.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cryptotest {

// Example: "0aFF" gives {0x0a, 0xff}; an odd length or a non-hex character throws
// invalid_argument.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("hex");
    };
    if (text.size() % 2) throw std::invalid_argument("odd hex");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(std::uint8_t(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return out;
}

template <class Bytes>
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace cryptotest
