/*
 * Runs one browser sign-in on the main executor. run builds a shared session and passes steps,
 * which keep it alive, to runSignIn. begin registers the scheme, opens the browser and, if it
 * opened, starts a watchdog, then waits through awaitSignIn. Delivery, watchdog, failure and
 * cancellation all end in finish, which completes only the first result and clears continuation_,
 * the registration and the watchdog.
 */
#include "vellicor/signin/WebAuthSession.h"

#include "runtime/Cancelled.h"
#include "runtime/Timeout.h"
#include "vellicor/signin/RunSignIn.h"

namespace vellicor {

runtime::Awaitable<std::string> WebAuthSession::run(std::string url, std::string scheme, Environment env) {
    auto main = env.main;
    std::shared_ptr<WebAuthSession> self(new WebAuthSession(std::move(env)));
    auto signingIn = runSignIn(std::move(main), steps(std::move(self), std::move(url), std::move(scheme)));
    co_return co_await std::move(signingIn);
}

runtime::Awaitable<std::string> WebAuthSession::steps(std::shared_ptr<WebAuthSession> self, std::string url,
                                                      std::string scheme) {
    co_return co_await self->begin(std::move(url), std::move(scheme));
}

runtime::Awaitable<std::string> WebAuthSession::begin(std::string url, std::string scheme) {
    runtime::OneShot<std::string> shot;
    continuation_ = shot;

    // With no browser or inbox, the result is set at once and the wait below ends without opening
    // anything.
    if (!env_.browser || !env_.callbacks) {
        finish(VellicorError("signin_failed"));
    } else {
        std::weak_ptr<WebAuthSession> weak = weak_from_this();
        auto main = env_.main;
        // The scheme handler delivers on its own thread; the session is touched only on main.
        session_ = env_.callbacks->expect(scheme, [weak, main](std::string address) {
            asio::post(main, [weak, address = std::move(address)]() mutable {
                if (auto self = weak.lock()) self->finish(std::move(address));
            });
        });
        bool opened = false;
        // A browser that throws is treated the same as one that refused the address.
        try {
            opened = co_await env_.browser->open(url);
        } catch (...) {
            opened = false;
        }
        if (!opened) {
            finish(VellicorError("signin_failed"));
        } else if (continuation_) {
            auto giveUp = [weak] {
                auto self = weak.lock();
                // Checking continuation_ makes a watchdog that wakes after another result has
                // finished the session do nothing.
                if (self && self->continuation_) self->finish(VellicorError("return_not_received"));
            };
            watchdog_ = runtime::Task<void>::spawn(env_.main,
                                                   runtime::afterDelay(env_.watchdog, std::move(giveUp), env_.sleep));
        }
    }

    // Capturing this is sound because steps holds the session's shared pointer until this wait
    // ends.
    auto waiting = awaitSignIn(shot, [this] { finish(VellicorError("signin_cancelled")); });
    co_return co_await std::move(waiting);
}

void WebAuthSession::finish(Result result) {
    // Clearing continuation_ makes every later finish call do nothing. Resetting session_ stops
    // further deliveries to this session unless a newer one has taken the scheme.
    if (continuation_) continuation_->complete(std::move(result));
    continuation_.reset();
    session_.reset();
    // The watchdog has nothing left to do; a late wake would find no waiter anyway.
    if (watchdog_.valid()) watchdog_.cancel();
}

}  // namespace vellicor
