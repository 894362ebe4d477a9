// An identity token and a provider's key set, both from outside, through the one judge of
// tokens. Input: one byte choosing the provider, the token text, a line feed, then the key-set
// document. The seeds are tokens that pass every check against their key sets at `kNow`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/VerifyIdentityToken.h"

namespace {

const std::vector<std::string> kAudiences = {"fuzz.client"};
constexpr std::string_view kNonce = "fuzz-nonce";
constexpr std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view provider = data[0] % 2 == 0 ? "google" : "apple";
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto newline = rest.find('\n');
    const auto token = rest.substr(0, newline);
    const auto jwks = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const std::span<const std::uint8_t> document(reinterpret_cast<const std::uint8_t*>(jwks.data()), jwks.size());
    try {
        (void)vellicor::verifyIdentityToken(token, provider, document, kAudiences, kNonce, kNow);
    } catch (const vellicor::VellicorError&) {
    }
    return 0;
}
