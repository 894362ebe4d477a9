#pragma once

#include <string>
#include <vector>

namespace vellicor {

// One Sign in with Apple request as handed to an authorisation controller.
struct AppleIdRequest {
    // Scopes asked for ("fullName", "email"); the package asks for none.
    std::vector<std::string> requestedScopes;
    // The nonce that Apple copies into the identity token.
    std::string nonce;
};

}  // namespace vellicor
