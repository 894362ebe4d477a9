#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "runtime/Asio.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/signin/AppleSignIn.h"
#include "vellicor/signin/WebAuthSession.h"
#include "vellicor/team/TeamProvider.h"

namespace vellicor {

// How the user proves who they are to a team operation: the team's recovery password, or a
// sign-in with Apple or Google whose identity token carries a nonce the client chooses. The
// client calls the sign step at most once per operation. Copies of a proof share one copy of the
// password, which is wiped when the last of them goes away.
class TeamProof {
public:
    // Receives the nonce text and returns an identity token whose nonce claim is exactly that
    // text. May be called from any thread; what it throws reaches the operation (a
    // VellicorError unchanged, anything else as "signin_failed").
    using Sign = std::function<runtime::Awaitable<std::string>(std::string nonce)>;

    static TeamProof password(std::string password);
    static TeamProof provider(TeamProvider provider, Sign sign);

    // Sign in with Apple on `main` through `controllers`, the request carrying the nonce itself.
    static TeamProof apple(runtime::Executor main, AppleSignIn::ControllerFactory controllers);
    // Google's sign-in with PKCE in a web authentication session, the code exchanged over
    // `session`.
    static TeamProof google(std::string clientId, WebAuthSession::Environment web,
                            std::shared_ptr<HttpSession> session);

    bool isPassword() const { return std::holds_alternative<Password>(proof_); }
    // Only for a password proof.
    const std::string& passwordText() const { return *std::get<Password>(proof_); }
    // Only for a provider proof.
    TeamProvider providerName() const { return std::get<Step>(proof_).provider; }
    const Sign& sign() const { return std::get<Step>(proof_).sign; }

    // "password", "apple" or "google": the kind the service is told and recovery expects.
    std::string kind() const;

private:
    struct Step {
        TeamProvider provider;
        Sign sign;
    };
    using Password = std::shared_ptr<const std::string>;
    explicit TeamProof(std::variant<Password, Step> proof) : proof_(std::move(proof)) {}

    std::variant<Password, Step> proof_;
};

}  // namespace vellicor
