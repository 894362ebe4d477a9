#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellicor/local/LocalQR.h"

namespace vellicor {

// The content of a code text ("vcc1:" + base64url of a compact JSON object), which always
// stands inside a join link: a pairing request together with the issuer's identity token,
// optionally its device key and role, and the application that wants the answer back.
struct LocalCode {
    LocalQR qr;                               // without hash
    std::string token;                        // three "."-separated parts
    std::optional<std::string> deviceKey;     // 65-byte P-256 point, base64url
    std::optional<std::string> role;          // "parent" or "child", exactly when deviceKey is set
    std::optional<std::string> wantingAppId;  // fits the application-id rule

    friend bool operator==(const LocalCode&, const LocalCode&) = default;

    static constexpr std::string_view kTag = "vcc1:";

    // Every failure is "qr_invalid". `allow` decides each address (by default
    // `LocalAddress::isPrivate`).
    static LocalCode parse(const std::string& text, const LocalQR::Allow& allow = {});

    // True when `parse` with the default allow succeeds.
    static bool accepts(const std::string& text);

    // The nonce `token` must carry: bound to id, device key and role when the code carries a
    // key ("vcl2-code"), else the issuer's own pairing nonce ("vcl2" of the id).
    std::string identityNonce() const;

private:
    static bool isPoint(const std::string& text);
};

}  // namespace vellicor
