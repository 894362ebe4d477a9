#pragma once

// Team clients against the fake team service over real HTTP (libcurl), each device with a
// secret store of its own that can be told to fail.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/team/FakeTeamService.h"
#include "support/team/FakeTeamState.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"
#include "vellicor/team/TeamStoreFixtures.h"

namespace teamtest {

// A provider's sign-in as the fake reads it: a token for `subject` carrying the nonce.
inline runtime::Awaitable<std::string> fakeSignIn(std::string subject, std::string nonce) {
    co_return fakes::FakeTeamState::token(subject, nonce);
}

class TeamServiceFixture : public ::testing::Test {
protected:
    struct Device {
        std::shared_ptr<FailingStore> store;
        std::shared_ptr<vellicor::TeamClient> client;
    };

    runtime::BlockingPool pool{2};  // store access and password derivation; outlives every client
    fakes::FakeTeamService service;
    fakes::FakeTeamState state;
    std::shared_ptr<vellicor::HttpSession> http = testsupport::pooledHttp();
    asio::io_context ctx;
    // Every nonce a provider proof was asked to sign, in order.
    std::shared_ptr<std::vector<std::string>> signedNonces = std::make_shared<std::vector<std::string>>();

    TeamServiceFixture() { state.attach(service); }

    Device device(std::string base = "") {
        auto store = std::make_shared<FailingStore>();
        auto client = vellicor::TeamClient::create(base.empty() ? service.base() : base, "quillon", store, http, &pool);
        return Device{store, client};
    }

    vellicor::TeamProof provider(std::string subject, vellicor::TeamProvider which = vellicor::TeamProvider::google) {
        auto nonces = signedNonces;
        return vellicor::TeamProof::provider(which, [nonces, subject](std::string nonce) {
            nonces->push_back(nonce);
            return fakeSignIn(subject, std::move(nonce));
        });
    }

    template <class T>
    T run(runtime::Awaitable<T> work) {
        return testsupport::await(ctx, std::move(work));
    }

    template <class T>
    vellicor::VellicorError failure(runtime::Awaitable<T> work) {
        try {
            testsupport::await(ctx, std::move(work));
        } catch (const vellicor::VellicorError& e) {
            return e;
        }
        return vellicor::VellicorError("no error");
    }

    // The service's own answers, except for one route.
    void answerRoute(std::string name, fakes::FakeTeamService::Outcome outcome) {
        service.setRoutes(
            [this, name, outcome](const std::string& route, const nlohmann::json& body,
                                  const fakes::FakeTeamService::Seen& seen) {
                return route == name ? outcome : state.route(route, body, seen);
            },
            {"team/qr"});
    }

    static nlohmann::json bodyOf(const fakes::FakeTeamService::Seen& seen) { return nlohmann::json::parse(seen.body); }

    void expectAllSignedRequestsVerified() {
        for (const auto& seen : service.requests()) {
            if (seen.route == "team/qr") continue;
            EXPECT_TRUE(seen.verified) << seen.route << ": " << seen.problem;
            EXPECT_EQ(seen.contentType, "application/json") << seen.route;
        }
    }
};

}  // namespace teamtest
