#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

namespace testsupport {

// A monotonic clock that moves only when told to, and a sleeper over it that returns at once
// (after yielding to the executor) having advanced the clock by the requested time. Lets
// tests run seconds of waiting instantly and change the world between the polls.
class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ManualClock() : state_(std::make_shared<State>()) {}

    TimePoint now() const { return state_->now; }
    void advance(std::chrono::steady_clock::duration by) { state_->now += by; }

    // Called after each sleep has advanced the clock, with the sleep's duration.
    void onSleep(std::function<void(std::chrono::nanoseconds)> hook) { state_->onSleep = std::move(hook); }
    const std::vector<std::chrono::nanoseconds>& sleeps() const { return state_->sleeps; }
    std::chrono::nanoseconds slept() const {
        std::chrono::nanoseconds total{0};
        for (auto d : state_->sleeps) total += d;
        return total;
    }

    runtime::MonotonicNow monotonic() const {
        return [state = state_] { return state->now; };
    }
    runtime::Sleeper sleeper() const {
        return [state = state_](std::chrono::nanoseconds d) { return sleep(state, d); };
    }

private:
    struct State {
        TimePoint now{std::chrono::hours(100)};
        std::function<void(std::chrono::nanoseconds)> onSleep;
        std::vector<std::chrono::nanoseconds> sleeps;
    };

    static runtime::Awaitable<void> sleep(std::shared_ptr<State> state, std::chrono::nanoseconds d) {
        co_await runtime::checkCancellation();
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
        state->now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        state->sleeps.push_back(d);
        if (state->onSleep) state->onSleep(d);
    }

    std::shared_ptr<State> state_;
};

}  // namespace testsupport
