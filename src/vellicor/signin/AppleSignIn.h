#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/OneShot.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/AppleAuthorizationController.h"
#include "vellicor/signin/AppleIdRequest.h"

namespace vellicor {

// Sign in with Apple through the system's authorisation sheet, asking for no name and no e-mail:
// only the identity token matters, and the caller verifies it. One object per sign-in; it lives
// on the main executor and finishes exactly once.
class AppleSignIn : public std::enable_shared_from_this<AppleSignIn> {
public:
    using ControllerFactory = std::function<std::unique_ptr<AppleAuthorizationController>()>;

    // Runs one sign-in on `main` with a controller made for it and returns the identity token.
    // The request carries the nonce itself, or its hex SHA-256 when `hashed`. Throws
    // VellicorError "signin_cancelled" (the user closed the sheet, or the calling task was
    // cancelled) or "signin_failed" (reason: the platform error's code, when there was one).
    static runtime::Awaitable<std::string> authorize(runtime::Executor main, ControllerFactory controllers,
                                                     std::string nonce, bool hashed);

    static AppleIdRequest makeRequest(std::string_view nonce, bool hashed);

private:
    using Result = std::variant<std::string, VellicorError>;

    AppleSignIn(runtime::Executor main, ControllerFactory controllers)
        : main_(std::move(main)), controllers_(std::move(controllers)) {}

    // The steps, holding the sign-in until they end.
    static runtime::Awaitable<std::string> steps(std::shared_ptr<AppleSignIn> self, std::string nonce, bool hashed);
    runtime::Awaitable<std::string> run(std::string nonce, bool hashed);
    void completed(AppleAuthorizationController::Outcome outcome);
    void finish(Result result);

    runtime::Executor main_;
    ControllerFactory controllers_;
    std::optional<runtime::OneShot<std::string>> continuation_;
    std::unique_ptr<AppleAuthorizationController> controller_;
};

}  // namespace vellicor
