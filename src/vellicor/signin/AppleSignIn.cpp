/*
 * Runs one native Sign in with Apple. authorize creates a shared object and hands its steps to
 * runSignIn; run shows the controller's sheet and waits on a one-shot continuation. The
 * controller's report is posted back to main, where completed maps it to a token or an error.
 * finish completes the continuation and then resets it, so only the first finish takes effect, and
 * it drops the controller. Cancellation either skips the sheet or closes it and finishes with
 * signin_cancelled.
 */
#include "vellicor/signin/AppleSignIn.h"
#include "runtime/Text.h"

#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "vellicor/signin/AppleNonce.h"
#include "vellicor/signin/RunSignIn.h"
#include "vellicor/signin/detail/Utf8.h"

namespace vellicor {

runtime::Awaitable<std::string> AppleSignIn::authorize(runtime::Executor main, ControllerFactory controllers,
                                                       std::string nonce, bool hashed) {
    // A task that is cancelled before the call shows no sheet at all (runSignIn starts nothing).
    std::shared_ptr<AppleSignIn> self(new AppleSignIn(main, std::move(controllers)));
    auto signingIn = runSignIn(main, steps(std::move(self), std::move(nonce), hashed));
    co_return co_await std::move(signingIn);
}

runtime::Awaitable<std::string> AppleSignIn::steps(std::shared_ptr<AppleSignIn> self, std::string nonce, bool hashed) {
    co_return co_await self->run(std::move(nonce), hashed);
}

AppleIdRequest AppleSignIn::makeRequest(std::string_view nonce, bool hashed) {
    AppleIdRequest request;
    request.requestedScopes = {};
    request.nonce = hashed ? AppleNonce::sha256Hex(nonce) : std::string(nonce);
    return request;
}

runtime::Awaitable<std::string> AppleSignIn::run(std::string nonce, bool hashed) {
    runtime::OneShot<std::string> shot;
    // The continuation is stored before either branch below can call finish, so that call has
    // something to complete.
    continuation_ = shot;
    if (co_await runtime::isCancelled()) {
        finish(VellicorError("signin_cancelled"));
    } else {
        controller_ = controllers_();
        // The callback holds only a weak reference: when the sign-in is already gone, the posted
        // work does nothing.
        std::weak_ptr<AppleSignIn> weak = weak_from_this();
        auto main = main_;
        // The controller may report on any thread; the object is touched only on main.
        controller_->perform(makeRequest(nonce, hashed), [weak, main](AppleAuthorizationController::Outcome outcome) {
            asio::post(main, [weak, outcome = std::move(outcome)]() mutable {
                if (auto self = weak.lock()) self->completed(std::move(outcome));
            });
        });
    }

    // Cancelled while the sheet is up: close it; whatever the controller reports afterwards finds
    // nobody waiting.
    auto closeSheet = [this] {
        if (controller_) controller_->cancel();
        finish(VellicorError("signin_cancelled"));
    };
    auto waiting = awaitSignIn(shot, std::move(closeSheet));
    co_return co_await std::move(waiting);
}

void AppleSignIn::completed(AppleAuthorizationController::Outcome outcome) {
    if (const auto* credential = std::get_if<AppleAuthorizationController::Credential>(&outcome)) {
        if (credential->isAppleId && credential->identityToken) {
            // The token's bytes are taken as text and accepted only when they are valid UTF-8; a
            // credential of another kind, a missing token or invalid bytes all give signin_failed.
            std::string text(credential->identityToken->begin(), credential->identityToken->end());
            if (runtime::text::isValidUtf8(text)) {
                finish(std::move(text));
                return;
            }
        }
        finish(VellicorError("signin_failed"));
        return;
    }
    const auto& failure = std::get<AppleAuthorizationController::Failure>(outcome);
    // Only the authorisation-domain code 1001 counts as the user cancelling; any other failure,
    // kNotHandled included, becomes signin_failed carrying the platform code.
    if (failure.isAuthorizationError && failure.code == AppleAuthorizationController::kCanceled) {
        finish(VellicorError("signin_cancelled"));
    } else {
        finish(VellicorError("signin_failed", 0, failure.code));
    }
}

void AppleSignIn::finish(Result result) {
    if (continuation_) continuation_->complete(std::move(result));
    // After the reset a later finish, such as a report arriving after the sheet was closed,
    // changes nothing.
    continuation_.reset();
    controller_.reset();
}

}  // namespace vellicor
