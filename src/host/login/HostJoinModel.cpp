/*
 * Runs one join attempt at a time as a coroutine on the main executor. `begin` bumps the
 * generation and spawns `run`, which makes a request, publishes its QR and waits for the reply. It
 * then sends the admission record with a doubling back-off capped at longestRetryDelay, giving up
 * before a wait would pass the QR's expiry. `run` holds the model and compares generation_ with
 * its own after each suspension; `discard` and a newer `begin` raise generation_, so late results
 * are dropped.
 */
#include "host/login/HostJoinModel.h"

#include <algorithm>
#include <utility>

#include "host/login/HostJoinRequest.h"
#include "host/login/HostLoginMessage.h"
#include "host/login/HostLoginService.h"
#include "runtime/Asio.h"
#include "runtime/Sleep.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {

std::shared_ptr<HostJoinModel> HostJoinModel::create(std::shared_ptr<HostLoginService> login,
                                                     std::function<void()> admitted, runtime::Executor mainExecutor,
                                                     WallClock now, runtime::Sleeper sleep) {
    // Built with `new` because the constructor is private; going through `create` keeps every
    // model owned by a shared_ptr, which `shared_from_this` in `begin` requires.
    return std::shared_ptr<HostJoinModel>(new HostJoinModel(std::move(login), std::move(admitted),
                                                            std::move(mainExecutor), std::move(now), std::move(sleep)));
}

HostJoinModel::HostJoinModel(std::shared_ptr<HostLoginService> login, std::function<void()> admitted,
                             runtime::Executor mainExecutor, WallClock now, runtime::Sleeper sleep)
    : phase_(Phase::idle()),
      login_(std::move(login)),
      admitted_(std::move(admitted)),
      main_(std::move(mainExecutor)),
      now_(std::move(now)),
      sleep_(std::move(sleep)) {}

runtime::Sleeper HostJoinModel::defaultSleeper() {
    return [](std::chrono::nanoseconds duration) { return runtime::sleep(duration); };
}

bool HostJoinModel::retryable(const std::exception_ptr& error) {
    try {
        // Rethrown only to inspect its type; any error that is not a VellicorError is not
        // retryable. For example, status 503 gives true and 404 gives false.
        std::rethrow_exception(error);
    } catch (const vellicor::VellicorError& e) {
        const auto& code = e.code();
        if (code == "network" || code == "key_invalid" || code == "key_replayed") return true;
        return e.status() == 429 || (e.status() >= 500 && e.status() <= 599);
    } catch (...) {
    }
    return false;
}

void HostJoinModel::begin(std::optional<std::string> provider) {
    if (provider) provider_ = std::move(*provider);
    // Discarding first makes the old attempt's results stale before the new phase is shown.
    discard();
    phase_.set(Phase::making());
    // The generation is read after discard's increment, and the provider is copied, so a later
    // `begin` cannot change this attempt's values.
    task_ = runtime::Task<void>::spawn(main_, run(shared_from_this(), generation_, provider_));
}

void HostJoinModel::discard() {
    ++generation_;
    if (task_.valid()) task_.cancel();
    task_ = {};
    if (request_) {
        // request_ is emptied before `close` runs, so hasRequest is already false by then.
        auto request = std::move(request_);
        request_.reset();
        request->close();
    }
}

void HostJoinModel::fail(std::int64_t generation, std::exception_ptr error) {
    // A stale attempt leaves the newer attempt's request and phase untouched.
    if (generation != generation_) return;
    if (request_) {
        auto request = std::move(request_);
        request_.reset();
        request->close();
    }
    task_ = {};
    phase_.set(Phase::failed(HostLoginMessage::code(error)));
}

runtime::Awaitable<void> HostJoinModel::run(std::shared_ptr<HostJoinModel> self, std::int64_t generation,
                                            std::string provider) {
    // Checked after every suspension, because `discard` or `begin` may have run on the executor
    // meanwhile.
    const auto current = [&] { return self->generation_ == generation; };

    std::shared_ptr<HostJoinRequest> request;
    try {
        request = co_await self->login_->makeRequest(provider);
    } catch (...) {
        self->fail(generation, std::current_exception());
        co_return;
    }
    // No one else holds this request, since it arrived after the attempt ended, so it is closed
    // here.
    if (!current()) {
        request->close();
        co_return;
    }
    self->request_ = request;
    self->phase_.set(Phase::showing(request->qr(), request->expiresAt()));

    bool replied = false;
    try {
        replied = co_await request->awaitReply();
    } catch (...) {
        self->fail(generation, std::current_exception());
        co_return;
    }
    if (!replied) {
        self->fail(generation, std::make_exception_ptr(vellicor::VellicorError("add_missing")));
        co_return;
    }
    // No close here: `discard` already closed the request_ stored above.
    if (!current()) co_return;
    self->phase_.set(Phase::admitting());
    const auto expiry = request->expiresAt();
    // Waits run 1, 2, 4, 8, 16, 30, 30… seconds.
    std::chrono::nanoseconds delay = firstRetryDelay;

    for (;;) {
        std::exception_ptr error;
        try {
            co_await request->sendAdd();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            if (!current()) co_return;
            // The request now belongs to the admitted computer; it is not closed.
            self->request_.reset();
            // The task is cleared and the phase set to idle before `admitted_` is called, so the
            // callback sees a finished model.
            self->task_ = {};
            self->phase_.set(Phase::idle());
            if (self->admitted_) self->admitted_();
            co_return;
        }
        if (!retryable(error)) {
            self->fail(generation, error);
            co_return;
        }
        // A retry is made only when it can start no later than the QR's expiry.
        if (self->now_() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay) > expiry) {
            self->fail(generation, std::make_exception_ptr(vellicor::VellicorError("request_expired")));
            co_return;
        }
        try {
            co_await self->sleep_(delay);
        } catch (...) {
            self->fail(generation, std::current_exception());
            co_return;
        }
        // For example, 16 s doubles to 32 s and is clamped to 30 s.
        delay = std::min<std::chrono::nanoseconds>(delay * 2, longestRetryDelay);
    }
}

}  // namespace quillon
