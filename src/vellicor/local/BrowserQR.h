#pragma once

#include <string>
#include <string_view>

#include "vellicor/keys/AdmitConsent.h"

namespace vellicor {

// A browser admission QR: a join link whose fragment is "vcw1:" and six "."-separated parts.
// A browser asks, with it, that its own key be admitted as a child device; a signed-in device
// of the account answers through the registry and forwards the consent unchanged.
struct BrowserQR {
    std::string appId;     // the application id of the join link
    std::string id;        // canonical base64url of 16 bytes
    std::string key;       // canonical base64url of a 65-byte P-256 point
    std::string provider;  // "google" or "apple"
    AdmitConsent consent;  // id, expiry, consent signature
    std::string token;     // the browser's identity token

    friend bool operator==(const BrowserQR&, const BrowserQR&) = default;

    static constexpr std::string_view kTag = "vcw1:";

    // Every failure is "qr_invalid".
    static BrowserQR parse(const std::string& text);
    static bool accepts(const std::string& text);
};

}  // namespace vellicor
