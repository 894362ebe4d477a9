#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "vellicor/keys/Bytes.h"
#include "vellicor/signin/AppleIdRequest.h"

namespace vellicor {

// The system's Sign in with Apple sheet: runs one request and reports once through the delegate.
class AppleAuthorizationController {
public:
    // What came back when the sheet completed with an authorisation.
    struct Credential {
        bool isAppleId = true;               // false: a credential of another kind
        std::optional<Bytes> identityToken;  // the token's bytes as the system gave them
    };
    // What came back when the sheet completed with an error.
    struct Failure {
        bool isAuthorizationError = true;  // the error belongs to the authorisation domain
        std::int64_t code = 0;
    };
    using Outcome = std::variant<Credential, Failure>;
    // May be called on any thread.
    using Delegate = std::function<void(Outcome)>;

    // Authorisation-domain codes with a meaning of their own.
    static constexpr std::int64_t kCanceled = 1001;
    static constexpr std::int64_t kNotHandled = 1003;

    virtual ~AppleAuthorizationController() = default;

    // Shows the sheet for the request; the delegate is called once with the outcome.
    virtual void perform(AppleIdRequest request, Delegate delegate) = 0;
    // Closes the sheet; the controller may still report (usually a cancellation error).
    virtual void cancel() = 0;
};

}  // namespace vellicor
