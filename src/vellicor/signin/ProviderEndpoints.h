#pragma once

#include <string>

namespace vellicor {

// Where the identity providers live. The paths and the https scheme are fixed by the providers;
// the hosts are configuration. Tests point these at local fakes.
struct ProviderEndpoints {
    // Apple's web authorisation page (browser Sign in with Apple).
    std::string appleAuthorize = "https://appleid.apple.com/auth/authorize";
    // Apple's published sign-in keys.
    std::string appleKeys = "https://appleid.apple.com/auth/keys";
    // Google's authorisation page, token endpoint and published certificates in key-set form.
    std::string googleAuthorize = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string googleToken = "https://oauth2.googleapis.com/token";
    std::string googleCerts = "https://www.googleapis.com/oauth2/v3/certs";
};

}  // namespace vellicor
