#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// What the fake account services check of a signed request, written from first principles with
// OpenSSL's plain base64 and SHA-256, so the fakes share no code with the clients they check.
struct SignedHeaderCheck {
    struct Parts {
        std::string key;
        std::int64_t time = 0;
        std::string timeText;
        std::string nonce;
        std::string signature;
    };

    // Parses "v1 k=<key> t=<time> n=<nonce> s=<signature>", requires a nonce of 16 canonical
    // bytes, rebuilds the ten-line text "vck1", "req", app id, key, method, path line, body
    // hash, audience, time, nonce and checks a low-S signature over it by the header's key.
    // False with `problem` set otherwise.
    static bool check(const std::string& appId, const std::string& method, const std::string& pathLine,
                      const std::string& body, const std::string& audience, const std::string& header, Parts& parts,
                      std::string& problem);

    // A low-S P-256 signature (64 canonical bytes) by the 65-byte key text over `text`.
    static bool signedBy(const std::string& keyText, const std::string& text, const std::string& signature,
                         std::string* problem);

    // The Add record text "vck1", "add", app id, key, role, issued, signer, and its signature.
    static bool addSignedBy(const std::string& appId, const std::string& key, const std::string& role,
                            std::int64_t issued, const std::string& signer, const std::string& signature);

    static std::string b64u(const unsigned char* data, std::size_t size);
    static std::string b64u(std::string_view bytes);
    // Canonical base64url only: re-encoding must give the text back.
    static std::optional<std::vector<unsigned char>> fromB64u(const std::string& text);
    static std::string sha256B64u(std::string_view bytes);
};

}  // namespace fakes
