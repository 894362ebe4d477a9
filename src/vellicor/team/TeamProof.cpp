/*
 * Builds the two kinds of team proof: a password held once behind a shared pointer whose deleter
 * wipes the text before freeing it, or a provider step that pairs an identity provider with a sign
 * callable. The Apple and Google makers wrap their sign-in coroutines as that callable, capturing
 * their arguments by value so the callable stands on its own.
 */
#include "vellicor/team/TeamProof.h"
#include "crypto/SecureWipe.h"

#include "crypto/SecretBuffer.h"
#include "vellicor/signin/GoogleSignIn.h"

namespace vellicor {

TeamProof TeamProof::password(std::string password) {
    // The custom deleter runs when the last copy of the proof lets go, overwriting the string's
    // bytes in place before the delete.
    Password shared(new std::string(std::move(password)), [](const std::string* text) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text->data()));
        crypto::secureWipe({bytes, text->size()});
        delete text;
    });
    return TeamProof(std::move(shared));
}

TeamProof TeamProof::provider(TeamProvider provider, Sign sign) { return TeamProof(Step{provider, std::move(sign)}); }

TeamProof TeamProof::apple(runtime::Executor main, AppleSignIn::ControllerFactory controllers) {
    // Not a coroutine itself: it hands back the named coroutine's awaitable, whose frame owns
    // copies of everything.
    return provider(TeamProvider::apple, [main, controllers](std::string nonce) {
        return AppleSignIn::authorize(main, controllers, std::move(nonce), false);
    });
}

TeamProof TeamProof::google(std::string clientId, WebAuthSession::Environment web,
                            std::shared_ptr<HttpSession> session) {
    return provider(TeamProvider::google, [clientId, web, session](std::string nonce) {
        return GoogleSignIn::idToken(clientId, std::move(nonce), web, session);
    });
}

std::string TeamProof::kind() const {
    if (isPassword()) return "password";
    return std::string(teamProviderText(providerName()));
}

}  // namespace vellicor
