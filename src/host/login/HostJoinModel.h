#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Awaitable.h"
#include "runtime/Clock.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace quillon {

class HostJoinRequest;
class HostLoginService;

// Admits this computer to the user's account, from the chosen sign-in provider to the
// registry's acceptance of the parent device's admission record: asks the login service for a
// pairing request, shows its QR until the parent device answers, then sends the record to the
// registry, retrying passing failures while the QR is still valid.
//
// Lives on the main executor and is not thread-safe. Every attempt carries the generation it
// started under; a result that arrives after a newer attempt or a discard changes nothing (and
// closes a request that arrives late). An attempt's task holds the model until it ends.
class HostJoinModel : public std::enable_shared_from_this<HostJoinModel> {
public:
    // What the join screen shows.
    struct Phase {
        enum class Kind { idle, making, showing, admitting, failed };

        Kind kind = Kind::idle;
        std::string qr;                                   // showing: the join link
        std::chrono::system_clock::time_point expiresAt;  // showing: when it expires
        std::string code;                                 // failed: the account code

        static Phase idle() { return {}; }
        static Phase making() { return {Kind::making, {}, {}, {}}; }
        static Phase showing(std::string qr, std::chrono::system_clock::time_point expiresAt) {
            return {Kind::showing, std::move(qr), expiresAt, {}};
        }
        static Phase admitting() { return {Kind::admitting, {}, {}, {}}; }
        static Phase failed(std::string code) { return {Kind::failed, {}, {}, std::move(code)}; }

        // Only the payload of the phase's own kind counts.
        friend bool operator==(const Phase& a, const Phase& b) {
            if (a.kind != b.kind) return false;
            if (a.kind == Kind::showing) return a.qr == b.qr && a.expiresAt == b.expiresAt;
            if (a.kind == Kind::failed) return a.code == b.code;
            return true;
        }
    };

    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // The first wait before the registry is asked again, and the longest one.
    static constexpr std::chrono::seconds firstRetryDelay{1};
    static constexpr std::chrono::seconds longestRetryDelay{30};

    // `admitted` is called once per successful attempt, after the phase went back to idle.
    static std::shared_ptr<HostJoinModel> create(std::shared_ptr<HostLoginService> login,
                                                 std::function<void()> admitted, runtime::Executor mainExecutor,
                                                 WallClock now = std::chrono::system_clock::now,
                                                 runtime::Sleeper sleep = defaultSleeper());

    HostJoinModel(const HostJoinModel&) = delete;
    HostJoinModel& operator=(const HostJoinModel&) = delete;

    const runtime::Observable<Phase>& phase() const noexcept { return phase_; }

    // Only the session controller assigns it, setting idle after discard() when it signs out.
    void setPhase(Phase phase) { phase_.set(std::move(phase)); }

    // Starts a new attempt with `provider`, or with the last chosen one when none is given,
    // replacing the current attempt.
    void begin(std::optional<std::string> provider);

    // Ends the current attempt: later results of it change nothing, and its request is closed.
    // The phase stays as it is.
    void discard();

    std::int64_t generation() const noexcept { return generation_; }
    const std::string& provider() const noexcept { return provider_; }
    bool hasRequest() const noexcept { return request_ != nullptr; }
    bool hasRunningAttempt() const noexcept { return task_.valid(); }

    // True for failures that may pass: an unreachable registry, a rejected or replayed
    // signature, an HTTP status of 429 or 500 to 599.
    static bool retryable(const std::exception_ptr& error);

private:
    HostJoinModel(std::shared_ptr<HostLoginService> login, std::function<void()> admitted,
                  runtime::Executor mainExecutor, WallClock now, runtime::Sleeper sleep);

    static runtime::Sleeper defaultSleeper();
    static runtime::Awaitable<void> run(std::shared_ptr<HostJoinModel> self, std::int64_t generation,
                                        std::string provider);
    // Ends the attempt `generation` with `error`, when it is still the current one.
    void fail(std::int64_t generation, std::exception_ptr error);

    runtime::Observable<Phase> phase_;
    const std::shared_ptr<HostLoginService> login_;
    const std::function<void()> admitted_;
    const runtime::Executor main_;
    const WallClock now_;
    const runtime::Sleeper sleep_;
    runtime::Task<void> task_;
    std::shared_ptr<HostJoinRequest> request_;
    std::int64_t generation_ = 0;
    std::string provider_ = "apple";
};

}  // namespace quillon
