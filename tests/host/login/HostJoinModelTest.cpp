#include "host/login/HostJoinModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/HostFailure.h"
#include "runtime/Asio.h"
#include "support/common/Await.h"
#include "support/login/FakeHostLoginService.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Phase = HostJoinModel::Phase;
using testing::FakeHostJoinRequest;
using testing::FakeHostLoginService;

// A wall clock that moves only by the model's own waits, which return at once (or, when held,
// when the test releases them) and are recorded.
struct JoinClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(480000));
    std::vector<std::chrono::nanoseconds> sleeps;
    bool hold = false;
    runtime::OneShot<void> release;

    static runtime::Awaitable<void> sleep(JoinClock* self, std::chrono::nanoseconds duration) {
        self->sleeps.push_back(duration);
        if (self->hold) {
            auto gate = self->release;
            co_await gate.wait();
        }
        self->now += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
};

class HostJoinModelTest : public ::testing::Test {
protected:
    HostJoinModelTest() {
        model = HostJoinModel::create(
            login, [this] { admittedPhases.push_back(model->phase().get()); }, ctx.get_executor(),
            [this] { return clock.now; },
            [this](std::chrono::nanoseconds duration) { return JoinClock::sleep(&clock, duration); });
        subscription = model->phase().observe([this](const Phase& next) { phases.push_back(next); });
    }

    ~HostJoinModelTest() override {
        model->discard();
        testsupport::runUntil(
            ctx, [] { return false; }, 20ms);
    }

    void settle() {
        testsupport::runUntil(
            ctx, [] { return false; }, 5ms);
    }

    bool waitFor(const std::function<bool()>& done) { return testsupport::runUntil(ctx, done, 5s); }

    std::shared_ptr<FakeHostJoinRequest> newRequest(std::chrono::nanoseconds validFor = 600s) {
        auto request = std::make_shared<FakeHostJoinRequest>();
        request->expiry = clock.now + std::chrono::duration_cast<std::chrono::system_clock::duration>(validFor);
        return request;
    }

    // Begins an attempt and answers its pairing request with `request`.
    void beginShowing(const std::shared_ptr<FakeHostJoinRequest>& request, std::optional<std::string> provider = {}) {
        model->begin(std::move(provider));
        ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == requestsAnswered + 1; }));
        login->pendingRequests[requestsAnswered++].resume(request);
        ASSERT_TRUE(waitFor([&] { return model->phase().get().kind == Phase::Kind::showing; }));
    }

    asio::io_context ctx;
    std::shared_ptr<FakeHostLoginService> login = std::make_shared<FakeHostLoginService>();
    JoinClock clock;
    std::shared_ptr<HostJoinModel> model;
    std::vector<Phase> phases;
    std::vector<Phase> admittedPhases;
    runtime::Observable<Phase>::Subscription subscription;
    std::size_t requestsAnswered = 0;
};

TEST_F(HostJoinModelTest, StartsIdleWithAppleAndNoAttempt) {
    EXPECT_EQ(model->phase().get(), Phase::idle());
    EXPECT_EQ(model->provider(), "apple");
    EXPECT_EQ(model->generation(), 0);
    EXPECT_FALSE(model->hasRunningAttempt());
}

TEST_F(HostJoinModelTest, ShowsTheQrThenAdmitsAndReportsSuccessAfterGoingIdle) {
    auto request = newRequest();
    beginShowing(request, "google");
    EXPECT_EQ(login->providers, std::vector<std::string>{"google"});
    EXPECT_EQ(model->phase().get(), Phase::showing(request->link, request->expiry));

    request->reply.resume(true);
    ASSERT_TRUE(waitFor([&] { return !admittedPhases.empty(); }));
    EXPECT_EQ(admittedPhases, std::vector<Phase>{Phase::idle()});
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::making(), Phase::showing(request->link, request->expiry),
                                          Phase::admitting(), Phase::idle()}));
    EXPECT_EQ(request->sendAdds, 1);
    EXPECT_EQ(request->closes, 0) << "the admitted request is dropped, not closed";
    EXPECT_FALSE(model->hasRequest());
    EXPECT_FALSE(model->hasRunningAttempt());
}

struct JoinFailureCase {
    const char* label;
    int stage;  // 0: making the request, 1: the reply, 2: sending the record
    std::exception_ptr error;
    const char* code;
};

class HostJoinFailureTest : public HostJoinModelTest, public ::testing::WithParamInterface<JoinFailureCase> {};

TEST_P(HostJoinFailureTest, EndsInFailedWithTheAccountCodeAndClosesTheRequest) {
    const auto& c = GetParam();
    auto request = newRequest();
    model->begin(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == 1; }));
    if (c.stage == 0) {
        login->pendingRequests[0].fail(c.error);
    } else {
        login->pendingRequests[0].resume(request);
        ASSERT_TRUE(waitFor([&] { return request->replyWaits == 1; }));
        if (c.stage == 1) {
            if (c.error) {
                request->reply.fail(c.error);
            } else {
                request->reply.resume(false);
            }
        } else {
            request->sendAddOutcomes = {c.error};
            request->reply.resume(true);
        }
    }
    ASSERT_TRUE(waitFor([&] { return model->phase().get().kind == Phase::Kind::failed; }));
    EXPECT_EQ(model->phase().get(), Phase::failed(c.code));
    EXPECT_EQ(request->closes, c.stage == 0 ? 0 : 1);
    EXPECT_FALSE(model->hasRequest());
    EXPECT_FALSE(model->hasRunningAttempt());
    EXPECT_TRUE(admittedPhases.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, HostJoinFailureTest,
    ::testing::Values(
        JoinFailureCase{"signin_cancelled", 0, std::make_exception_ptr(vellicor::VellicorError("signin_cancelled")),
                        "signin_cancelled"},
        JoinFailureCase{"host_failure_keeps_its_code", 0,
                        std::make_exception_ptr(HostFailure("KEYCHAIN_DELETE_FAILED", "x")), "KEYCHAIN_DELETE_FAILED"},
        JoinFailureCase{"connection_closed", 1, std::make_exception_ptr(vellicor::VellicorError("connection_closed")),
                        "connection_closed"},
        JoinFailureCase{"reply_without_record", 1, nullptr, "add_missing"},
        JoinFailureCase{"registry_refusal", 2, std::make_exception_ptr(vellicor::VellicorError("add_used", 409)),
                        "add_used"},
        JoinFailureCase{"other_error_is_internal", 2, std::make_exception_ptr(std::runtime_error("boom")), "internal"}),
    [](const auto& info) { return std::string(info.param.label); });

struct RetryCase {
    const char* label;
    const char* code;
    std::int64_t status;
    bool retried;
};

class HostJoinRetryRuleTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(HostJoinRetryRuleTest, RetriesOnlyPassingRegistryFailures) {
    const auto error = std::make_exception_ptr(vellicor::VellicorError(GetParam().code, GetParam().status));
    EXPECT_EQ(HostJoinModel::retryable(error), GetParam().retried);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HostJoinRetryRuleTest,
    ::testing::Values(RetryCase{"status_429", "rate", 429, true}, RetryCase{"status_500", "server", 500, true},
                      RetryCase{"status_599", "server", 599, true}, RetryCase{"status_428", "other", 428, false},
                      RetryCase{"status_499", "other", 499, false}, RetryCase{"status_600", "other", 600, false},
                      RetryCase{"network", "network", 0, true}, RetryCase{"key_invalid", "key_invalid", 401, true},
                      RetryCase{"key_replayed_any_status", "key_replayed", 400, true},
                      RetryCase{"time_off", "time_off", 401, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostJoinModelTest, NonPackageErrorsAreNeverRetried) {
    EXPECT_FALSE(HostJoinModel::retryable(std::make_exception_ptr(HostFailure("NETWORK", "x"))));
    EXPECT_FALSE(HostJoinModel::retryable(std::make_exception_ptr(std::runtime_error("network"))));
}

TEST_F(HostJoinModelTest, RetryWaitsDoubleUpToThirtySecondsWhileTheQrIsValid) {
    auto request = newRequest(3600s);
    const auto passing = std::make_exception_ptr(vellicor::VellicorError("network"));
    request->sendAddOutcomes = {passing, passing, passing, passing, passing, passing, passing};
    beginShowing(request);
    request->reply.resume(true);
    ASSERT_TRUE(waitFor([&] { return !admittedPhases.empty(); }));
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(request->sendAdds, 8);
}

struct ExpiryCase {
    const char* label;
    std::chrono::milliseconds left;
    bool triesAgain;
};

class HostJoinExpiryTest : public HostJoinModelTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(HostJoinExpiryTest, RetriesOnlyWhenTheNextAttemptStartsByTheExpiry) {
    auto request = newRequest(GetParam().left);
    request->sendAddOutcomes = {std::make_exception_ptr(vellicor::VellicorError("unavailable", 503))};
    beginShowing(request);
    request->reply.resume(true);
    ASSERT_TRUE(waitFor([&] { return model->phase().get().kind == Phase::Kind::failed || !admittedPhases.empty(); }));
    if (GetParam().triesAgain) {
        EXPECT_EQ(clock.sleeps, std::vector<std::chrono::nanoseconds>{1s});
        EXPECT_EQ(request->sendAdds, 2);
        EXPECT_EQ(model->phase().get(), Phase::idle());
    } else {
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_EQ(request->sendAdds, 1);
        EXPECT_EQ(model->phase().get(), Phase::failed("request_expired"));
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, HostJoinExpiryTest,
                         ::testing::Values(ExpiryCase{"half_a_second_left", 500ms, false},
                                           ExpiryCase{"exactly_one_second_left", 1000ms, true},
                                           ExpiryCase{"more_left", 1500ms, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostJoinModelTest, BeginWhileShowingClosesTheOldRequestAndIgnoresItsLaterResults) {
    auto first = newRequest();
    beginShowing(first, "google");
    model->begin(std::nullopt);
    EXPECT_EQ(first->closes, 1);
    EXPECT_FALSE(model->hasRequest());
    EXPECT_EQ(model->phase().get(), Phase::making());

    first->reply.resume(true);  // the old attempt's reply, if anything still waited for it
    settle();
    EXPECT_EQ(model->phase().get(), Phase::making());
    EXPECT_EQ(first->sendAdds, 0);
    ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == 2; }));
    EXPECT_EQ(login->providers, (std::vector<std::string>{"google", "google"}));
}

TEST_F(HostJoinModelTest, ARequestThatArrivesAfterADiscardIsClosed) {
    model->begin("apple");
    ASSERT_TRUE(waitFor([&] { return login->pendingRequests.size() == 1; }));
    const auto making = model->generation();
    model->discard();
    EXPECT_EQ(model->generation(), making + 1);
    auto late = newRequest();
    login->pendingRequests[0].resume(late);
    settle();
    // Either the cancelled wait dropped it or the stale attempt closed it; it is never shown.
    EXPECT_FALSE(model->hasRequest());
    EXPECT_EQ(model->phase().get(), Phase::making()) << "discard leaves the phase as it is";
}

TEST_F(HostJoinModelTest, DiscardDuringTheWaitBetweenRetriesChangesNothing) {
    auto request = newRequest();
    request->sendAddOutcomes = {std::make_exception_ptr(vellicor::VellicorError("network"))};
    clock.hold = true;
    beginShowing(request);
    request->reply.resume(true);
    ASSERT_TRUE(waitFor([&] { return clock.sleeps.size() == 1; }));
    model->discard();
    settle();
    EXPECT_EQ(model->phase().get(), Phase::admitting());
    EXPECT_EQ(request->closes, 1);
    EXPECT_EQ(request->sendAdds, 1);
    EXPECT_TRUE(admittedPhases.empty());
}

}  // namespace
}  // namespace quillon
