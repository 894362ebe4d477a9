#pragma once

#include <memory>

#include "vellicor/signin/AppleAuthorizationController.h"

namespace vellicor {

// Linux desktops have no native Sign in with Apple sheet. This controller completes every request
// at once with the authorisation error "not handled", so a native sign-in fails with
// "signin_failed" (reason 1003); the host signs in with Apple through the browser instead.
class NoNativeAppleController final : public AppleAuthorizationController {
public:
    static std::unique_ptr<AppleAuthorizationController> make();

    void perform(AppleIdRequest request, Delegate delegate) override;
    void cancel() override {}
};

}  // namespace vellicor
