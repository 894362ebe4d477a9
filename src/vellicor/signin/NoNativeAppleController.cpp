/*
 * Apple authorisation controller for desktops without a native sheet: each request logs a warning
 * and fails at once through its delegate.
 */
#include "vellicor/signin/NoNativeAppleController.h"

#include "runtime/Log.h"

namespace vellicor {

std::unique_ptr<AppleAuthorizationController> NoNativeAppleController::make() {
    return std::make_unique<NoNativeAppleController>();
}

void NoNativeAppleController::perform(AppleIdRequest, Delegate delegate) {
    runtime::log::get("login")->warn(
        "native Sign in with Apple is not available on this desktop; use the browser sign-in");
    // The delegate runs synchronously, before perform returns, so cancel has nothing left to stop.
    delegate(Failure{true, kNotHandled});
}

}  // namespace vellicor
