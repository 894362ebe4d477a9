/*
 * Checks Binding's unpadded base64 in the URL alphabet. A table of texts goes through both the
 * lenient and the canonical decoder, and a few known encodings are compared. Random byte strings
 * of every length from 0 to 70 must round-trip and give text of length (n*4+2)/3. The canonical
 * decoder adds one rule: the spare low bits of the last character must be zero.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "vellicor/keys/Binding.h"

using vellicor::Binding;
using vellicor::Bytes;

namespace {

// A nullopt in lenient or canonical means that decoder must refuse text.
struct Case {
    const char* text;
    std::optional<Bytes> lenient;
    std::optional<Bytes> canonical;
};

// Bytes other than letters, digits and -_=+/ print as %hh, so spaces, newlines and UTF-8 bytes in
// a failing case stay visible.
void PrintTo(const Case& c, std::ostream* os) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char ch : std::string_view(c.text)) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '=' || ch == '+' || ch == '/') {
            *os << ch;
        } else {
            *os << "%" << hex[ch >> 4] << hex[ch & 15];
        }
    }
}

class BindingDecoding : public ::testing::TestWithParam<Case> {};

TEST_P(BindingDecoding, ReadsAsTheTableSays) {
    const auto& c = GetParam();
    EXPECT_EQ(Binding::fromB64u(c.text), c.lenient);
    EXPECT_EQ(Binding::fromCanonicalB64u(c.text), c.canonical);
}

const Bytes kFoob = {'f', 'o', 'o', 'b'};

// Two characters carry 12 bits: one byte plus four spare bits. In "AB", B is 1, so the spare bits
// are 0001 and only the lenient reader accepts it; "Zm9vYh" differs from "Zm9vYg" the same way. A
// single leftover character cannot finish a byte.
INSTANTIATE_TEST_SUITE_P(Table, BindingDecoding,
                         ::testing::Values(Case{"", Bytes{}, Bytes{}}, Case{"AA", Bytes{0}, Bytes{0}},
                                           Case{"AB", Bytes{0}, std::nullopt},     // unused bits not zero
                                           Case{"A", std::nullopt, std::nullopt},  // one leftover character
                                           Case{"AAAAA", std::nullopt, std::nullopt},
                                           Case{"AA==", std::nullopt, std::nullopt},  // padding is refused
                                           Case{"Zm9vYg", kFoob, kFoob}, Case{"Zm9vYh", kFoob, std::nullopt},
                                           Case{"Zm9vYg==", std::nullopt, std::nullopt},
                                           Case{"-_8", Bytes{0xFB, 0xFF}, Bytes{0xFB, 0xFF}},
                                           Case{"+/8", std::nullopt, std::nullopt},  // standard alphabet is refused
                                           Case{"Zm9v Yg", std::nullopt, std::nullopt},
                                           Case{"Zm9vYg\n", std::nullopt, std::nullopt},
                                           Case{"Zm9v\xC3\xA9", std::nullopt, std::nullopt}));

TEST(Binding, EncodesWithoutPaddingInTheUrlAlphabet) {
    EXPECT_EQ(Binding::b64u(std::string_view("")), "");
    EXPECT_EQ(Binding::b64u(std::string_view("f")), "Zg");
    EXPECT_EQ(Binding::b64u(std::string_view("fo")), "Zm8");
    EXPECT_EQ(Binding::b64u(std::string_view("foo")), "Zm9v");
    // FB FF BF splits into the six-bit groups 62 63 62 63, which are written "-_-_".
    EXPECT_EQ(Binding::b64u(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
}

TEST(Binding, EveryLengthRoundTripsCanonicallyWithTheDocumentedTextLength) {
    // A fixed seed makes every run draw the same bytes, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 70; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const auto text = Binding::b64u(bytes);
        EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;
        EXPECT_EQ(Binding::fromCanonicalB64u(text), bytes) << n;
        EXPECT_EQ(Binding::fromB64u(text), bytes) << n;
    }
    EXPECT_EQ(Binding::b64u(Bytes(16)).size(), 22u);
    EXPECT_EQ(Binding::b64u(Bytes(32)).size(), 43u);
    EXPECT_EQ(Binding::b64u(Bytes(64)).size(), 86u);
    EXPECT_EQ(Binding::b64u(Bytes(65)).size(), 87u);
}

TEST(Binding, ASixteenByteValueHasExactlyFourCanonicalLastCharacters) {
    // 16 bytes give 22 characters carrying 132 bits, so the last character holds 4 spare bits.
    // stem keeps the first 21 characters, and each alphabet character is tried as the 22nd.
    const std::string stem = Binding::b64u(Bytes(16, 0x5A)).substr(0, 21);
    std::string accepted;
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) {
        if (Binding::fromCanonicalB64u(stem + c)) accepted.push_back(c);
    }
    // Only the values 0, 16, 32 and 48 have four zero low bits, and these are A, Q, g and w.
    EXPECT_EQ(accepted, "AQgw");
}

}  // namespace
