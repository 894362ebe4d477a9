#include "vellicor/signin/WebAuthSession.h"

#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "runtime/Timeout.h"

namespace vellicor {

runtime::Awaitable<std::string> WebAuthSession::run(std::string url, std::string scheme, Environment env) {
    if (co_await runtime::isCancelled()) throw VellicorError("signin_cancelled");
    auto main = env.main;
    std::shared_ptr<WebAuthSession> self(new WebAuthSession(std::move(env)));
    std::exception_ptr error;
    std::string address;
    try {
        auto running = runtime::runOn(main, self->begin(std::move(url), std::move(scheme)));
        address = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (runtime::isCancellation(error)) throw VellicorError("signin_cancelled");
        std::rethrow_exception(error);
    }
    co_return address;
}

runtime::Awaitable<std::string> WebAuthSession::begin(std::string url, std::string scheme) {
    runtime::OneShot<std::string> shot;
    continuation_ = shot;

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
                if (self && self->continuation_) self->finish(VellicorError("return_not_received"));
            };
            watchdog_ = runtime::Task<void>::spawn(env_.main,
                                                   runtime::afterDelay(env_.watchdog, std::move(giveUp), env_.sleep));
        }
    }

    std::exception_ptr error;
    std::string address;
    try {
        address = co_await shot.wait();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && runtime::isCancellation(error)) {
        finish(VellicorError("signin_cancelled"));
        throw VellicorError("signin_cancelled");
    }
    if (error) std::rethrow_exception(error);
    co_return address;
}

void WebAuthSession::finish(Result result) {
    if (continuation_) continuation_->complete(std::move(result));
    continuation_.reset();
    session_.reset();
    // The watchdog has nothing left to do; a late wake would find no waiter anyway.
    if (watchdog_.valid()) watchdog_.cancel();
}

}  // namespace vellicor
