#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/Awaitable.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/signin/ProviderEndpoints.h"
#include "vellicor/signin/WebAuthSession.h"

namespace vellicor {

// Google sign-in for a native application: the authorisation-code flow with PKCE (S256) in a web
// authentication session, then the code exchanged at Google's token endpoint for the ID token.
// Nothing in the token is checked here; the caller verifies it with the nonce it chose.
struct GoogleSignIn {
    // Returns the "id_token" of the token answer. Throws VellicorError "bad_request" (no
    // authorisation address), "signin_cancelled", "return_not_received" or "signin_failed".
    static runtime::Awaitable<std::string> idToken(std::string clientId, std::string nonce,
                                                   WebAuthSession::Environment web,
                                                   std::shared_ptr<HttpSession> session,
                                                   ProviderEndpoints endpoints = {});

    // The reversed client id followed by ":/oauth2redirect"; empty labels are dropped.
    static std::string redirect(std::string_view clientId);

    // base64url (no padding) of the SHA-256 of the verifier's UTF-8 bytes.
    static std::string challenge(std::string_view verifier);

    // The "code" of a callback address whose first "state" item equals `state`; throws
    // "signin_failed" otherwise.
    static std::string code(std::string_view callback, std::string_view state);

    // The form body of the token request, five pairs in their fixed order.
    static std::string exchangeBody(std::string_view code, std::string_view clientId, std::string_view verifier);

    // POSTs the exchange and returns the answer's "id_token"; throws "signin_failed" for any
    // failure, the transport's included.
    static runtime::Awaitable<std::string> exchange(std::string code, std::string clientId, std::string verifier,
                                                    std::shared_ptr<HttpSession> session, std::string endpoint);

    // The authorisation address for one sign-in; throws "bad_request" when none can be made.
    static std::string authorizationAddress(std::string_view endpoint, std::string_view clientId,
                                            std::string_view challenge, std::string_view nonce, std::string_view state);
};

}  // namespace vellicor
