#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/login/HostJoinRequest.h"
#include "host/login/HostLoginService.h"
#include "runtime/OneShot.h"

namespace quillon::testing {

// A pairing request the test plays the other side of: the reply comes when the test resumes
// `reply`, and each sendAdd() answers with the next scripted outcome.
class FakeHostJoinRequest : public HostJoinRequest {
public:
    std::string link = "https://join.example/join/quillon#fragment";
    std::chrono::system_clock::time_point expiry;

    // Resumed (or failed) by the test; every awaitReply() waits for it.
    runtime::OneShot<bool> reply;
    // The outcome of each sendAdd() in turn (null for success); success once they run out.
    std::vector<std::exception_ptr> sendAddOutcomes;

    int replyWaits = 0;
    int sendAdds = 0;
    int closes = 0;

    std::string qr() const override { return link; }
    std::chrono::system_clock::time_point expiresAt() const override { return expiry; }
    runtime::Awaitable<bool> awaitReply() override;
    runtime::Awaitable<void> sendAdd() override;
    void close() override { ++closes; }
};

// A login service whose answers the test scripts. restore() answers at once unless
// `holdRestores` is set; then each call waits until the test resumes its entry of
// `pendingRestores`. makeRequest() always waits for the test to resume its entry of
// `pendingRequests`.
class FakeHostLoginService : public HostLoginService {
public:
    std::string signal = "ws://127.0.0.1:9/v1/signal";
    std::optional<std::string> header = std::string("v1 k=fake-key t=1 n=fake-nonce s=fake-signature");

    HostLoginState state = HostLoginState::admitted;
    std::exception_ptr restoreError;
    bool holdRestores = false;
    std::vector<runtime::OneShot<HostLoginState>> pendingRestores;
    int restores = 0;

    std::vector<std::string> providers;
    std::vector<runtime::OneShot<std::shared_ptr<HostJoinRequest>>> pendingRequests;

    // signOut() fails with this when set; either way the state becomes `stateAfterSignOut`.
    std::exception_ptr signOutError;
    HostLoginState stateAfterSignOut = HostLoginState::signedOut;
    int signOuts = 0;

    std::vector<std::int64_t> serverTimes;
    int forgets = 0;
    std::exception_ptr forgetError;

    std::string signalURL() const override { return signal; }
    runtime::Awaitable<HostLoginState> restore() override;
    runtime::Awaitable<std::shared_ptr<HostJoinRequest>> makeRequest(std::string provider) override;
    runtime::Awaitable<void> signOut() override;
    std::optional<std::string> signalHeader() override { return header; }
    void useServerTime(std::int64_t serverMillis) override { serverTimes.push_back(serverMillis); }
    void forgetAdmission() override;
};

}  // namespace quillon::testing
