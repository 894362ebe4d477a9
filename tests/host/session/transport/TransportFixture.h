#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "host/session/TransportSession.h"
#include "platform/process/LinuxHelperLauncher.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/Cancelled.h"
#include "support/common/Await.h"
#include "support/transport/FakeTransport.h"

namespace quillon::testing {

using namespace std::chrono_literals;

// A main thread (an io_context this test runs), one fake helper folder, and everything the
// session delivered, in delivery order.
class TransportFixture : public ::testing::Test {
protected:
    struct Delivery {
        std::optional<nlohmann::json> event;  // set for an event
        std::optional<int> exitStatus;        // set for the exit
        bool onMainThread = false;
    };

    ~TransportFixture() override {
        // Nothing may be posted to the context after it is gone, so a helper a test left
        // running is ended here (by its id, while it is still our unreaped child) and its
        // exit awaited.
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            if (!sessions_[i]->isRunning()) continue;
            ADD_FAILURE() << "a helper still runs at the end of the test";
            if (auto pid = fake.pid(static_cast<int>(i) + 1)) ::kill(*pid, SIGKILL);
            runUntil([&] { return !sessions_[i]->isRunning(); }, 10s);
        }
        ctx.run_for(10ms);
    }

    std::shared_ptr<TransportSession> makeSession(TransportSession::Options options = {}) {
        auto session =
            TransportSession::create(ctx.get_executor(), writes, launcher, FakeTransport::executable(), std::move(options));
        const auto mainThread = std::this_thread::get_id();
        session->onEvent = [this, mainThread](const nlohmann::json& event) {
            deliveries.push_back({event, std::nullopt, std::this_thread::get_id() == mainThread});
        };
        session->onExit = [this, mainThread](int status) {
            deliveries.push_back({std::nullopt, status, std::this_thread::get_id() == mainThread});
        };
        sessions_.push_back(session);
        return session;
    }

    void startDefault(TransportSession& session) {
        session.start("ws://127.0.0.1:9/v1/signal", "header", {"stun:stun.example:3478"}, 1);
    }

    // Runs the main thread until `done` holds or `bound` passes.
    template <class Pred>
    bool runUntil(Pred done, std::chrono::milliseconds bound = 20s) {
        return testsupport::runUntil(ctx, std::move(done), bound);
    }

    bool exited() const {
        for (const auto& d : deliveries) {
            if (d.exitStatus) return true;
        }
        return false;
    }

    bool waitForExit(std::chrono::milliseconds bound = 20s) {
        return runUntil([&] { return exited(); }, bound);
    }

    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& d : deliveries) {
            if (d.event) out.push_back(*d.event);
        }
        return out;
    }

    std::optional<int> exitStatus() const {
        for (const auto& d : deliveries) {
            if (d.exitStatus) return d.exitStatus;
        }
        return std::nullopt;
    }

    static nlohmann::json synthetic(const std::string& code, const std::string& message) {
        return nlohmann::json{{"type", "error"}, {"code", code}, {"message", message}};
    }

    // The outcome of one stopAndWait.
    struct StopOutcome {
        bool finished = false;
        std::exception_ptr error;

        std::optional<HostFailure> failure() const {
            if (!error) return std::nullopt;
            try {
                std::rethrow_exception(error);
            } catch (const HostFailure& f) {
                return f;
            } catch (...) {
            }
            return std::nullopt;
        }
    };

    std::shared_ptr<StopOutcome> beginStop(const std::shared_ptr<TransportSession>& session) {
        auto outcome = std::make_shared<StopOutcome>();
        asio::co_spawn(ctx, session->stopAndWait(), [outcome](std::exception_ptr error) {
            outcome->finished = true;
            outcome->error = error;
        });
        return outcome;
    }

    StopOutcome stop(const std::shared_ptr<TransportSession>& session) {
        auto outcome = beginStop(session);
        EXPECT_TRUE(runUntil([&] { return outcome->finished; })) << "stopAndWait did not return";
        return *outcome;
    }

    platform::LinuxHelperLauncher launcher;
    asio::io_context ctx;
    // The sessions' writes; joined before the context their reports go to.
    runtime::BlockingPool writes{2};
    FakeTransport fake;
    std::vector<Delivery> deliveries;

private:
    std::vector<std::shared_ptr<TransportSession>> sessions_;
};

// A short exit bound, for stops whose helper is meant not to end on the stop line. The other
// bounds stay long: a wait that succeeds ends as soon as it can, so only a wait that is meant
// to run out should be short, or a slow machine turns a success into a failure.
inline TransportSession::Options shortExitBound() {
    TransportSession::Options options;
    options.pollInterval = 10ms;
    options.exitBound = 300ms;
    return options;
}

}  // namespace quillon::testing
