#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/IoThread.h"
#include "runtime/OneShot.h"
#include "runtime/Shielded.h"
#include "support/http/PooledHttp.h"
#include "support/signin/FakeEndpoints.h"
#include "support/signin/TokenMinter.h"
#include "vellicor/form/ListeningSockets.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/PairingDrivers.h"
#include "vellicor/signin/JWKSCache.h"

namespace vellicor::formtest {

using namespace std::chrono_literals;
using runtime::Awaitable;

inline const std::string kFormAudience = "dev.brenvik.quillon.test";
inline const std::string kFormAppId = "quillon";
inline const std::string kFormSubject = "001234.subject";

inline std::string issuerOf(const std::string& provider) {
    return provider == "apple" ? "https://appleid.apple.com" : "https://accounts.google.com";
}

// How the test's identity hook answers: a token minted for the nonce it is asked for, unless the
// script says otherwise. Touched on the coordinator's strand and the test thread, which are the
// same thread here.
struct IdentityScript {
    std::string subject = kFormSubject;
    std::string audience = kFormAudience;
    std::optional<std::string> nonce;    // minted instead of the one asked for
    std::optional<std::string> issuer;   // instead of the provider's
    std::int64_t validFor = 600;         // seconds from now to "exp"
    int minterKey = 0;                   // signing key index; the endpoint publishes key 0
    std::optional<std::string> failure;  // thrown instead of a token
    // When set, the sign-in waits until the test resumes it; `stubborn` makes it ignore the
    // caller's cancellation, as the browser sign-in does.
    std::optional<runtime::OneShot<void>> gate;
    bool stubborn = false;
    std::vector<std::string> nonces;  // asked for, in order
    runtime::OneShot<void> entered;   // resumed at the first call

    std::string mint(const std::string& provider, const std::string& asked) const {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const auto claims = signin_support::TokenMinter::claims(issuer.value_or(issuerOf(provider)), audience,
                                                                nonce.value_or(asked), now, now + validFor, subject);
        return signin_support::TokenMinter::key(minterKey).mint(claims);
    }
};

inline Awaitable<std::string> scriptedSignIn(std::shared_ptr<IdentityScript> script, std::string provider,
                                             std::string nonce) {
    script->nonces.push_back(nonce);
    script->entered.resume();
    if (script->gate) {
        auto gate = *script->gate;
        if (script->stubborn) {
            co_await runtime::shielded(gate.wait());
        } else {
            co_await gate.wait();
        }
    }
    if (script->failure) throw VellicorError(*script->failure);
    co_return script->mint(provider, nonce);
}

inline Awaitable<Bytes> cachedKeySet(std::shared_ptr<JWKSCache> cache, std::string provider) {
    co_return co_await cache->keys(std::move(provider));
}

// A store whose writes fail, as a locked keyring does.
class RefusingStore final : public PassStore {
public:
    std::optional<Bytes> read(const std::string& key) override { return inner.read(key); }
    void write(const std::string&, const Bytes&) override { throw VellicorError("keychain", -25308); }
    void remove(const std::string&) override { throw VellicorError("keychain", -25308); }
    InMemoryPassStore inner;
};

// One device's coordinator with in-memory stores and scripted hooks.
struct FormDevice {
    std::shared_ptr<PassStore> store = std::make_shared<InMemoryPassStore>();
    std::shared_ptr<PassStore> keyStore = std::make_shared<InMemoryPassStore>();
    std::shared_ptr<DeviceKeys> keys;
    std::shared_ptr<IdentityScript> identity = std::make_shared<IdentityScript>();
    std::vector<std::string> addresses{"127.0.0.1"};
    std::vector<LocalAddress::Network> networks;  // this device's own, for the reading side
    std::shared_ptr<std::vector<std::string>> logs = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> logLock = std::make_shared<std::mutex>();
    std::shared_ptr<LocalForm> form;

    std::vector<std::string> logLines() const {
        std::lock_guard guard(*logLock);
        return *logs;
    }
};

// How a test's device differs from the plain one.
struct FormOptions {
    bool keyholes = true;
    std::shared_ptr<PassStore> store{};     // the coordinator's; in memory when empty
    std::shared_ptr<PassStore> keyStore{};  // the device keys'; in memory when empty
    LocalKeyholes::Admit admit{};
    std::optional<std::string> rulesAppId{};
};

// The test context runs the coordinators' strands; the pairing sockets run on an I/O thread;
// key sets come from a fake endpoint through the real cache and libcurl.
class FormFixture : public ::testing::Test {
public:
    FormFixture() {
        keySets.answerApple(signin_support::CannedResponse(200, signin_support::TokenMinter::key(0).jwks()));
        keySets.answerGoogle(signin_support::CannedResponse(200, signin_support::TokenMinter::key(0).jwks()));
        cache = std::make_shared<JWKSCache>(http, io.executor(), JWKSCache::WallClock{}, keySets.endpoints());
    }

    void TearDown() override { EXPECT_TRUE(vellicor::testing::settle(ctx, io.executor())); }

    LocalSeams seamsFor(FormDevice& device) {
        auto cacheRef = cache;
        auto script = device.identity;
        LocalSeams seams([cacheRef](std::string provider) { return cachedKeySet(cacheRef, std::move(provider)); },
                         [script](std::string provider, std::string nonce) {
                             return scriptedSignIn(script, std::move(provider), std::move(nonce));
                         },
                         io.executor());
        auto addresses = &device.addresses;
        seams.addresses = [addresses] { return *addresses; };
        auto networks = &device.networks;
        seams.networks = [networks] { return *networks; };
        seams.allow = [](const std::string&) { return true; };
        seams.lifetime = 600s;
        return seams;
    }

    FormDevice& device(FormOptions options = {}) {
        auto& d = *devices.emplace_back(std::make_unique<FormDevice>());
        if (options.store) d.store = options.store;
        if (options.keyStore) d.keyStore = options.keyStore;
        d.keys = std::make_shared<DeviceKeys>(d.keyStore);
        std::optional<LocalKeyholes> keyholes;
        if (options.keyholes) keyholes.emplace(kFormAppId, d.keys, LocalKeyholes::Leave{}, options.admit);
        LocalRules rules({kFormAudience}, std::nullopt, options.rulesAppId);
        auto logs = d.logs;
        auto lock = d.logLock;
        LocalForm::Log log = [logs, lock](std::string line) {
            std::lock_guard guard(*lock);
            logs->push_back(std::move(line));
        };
        d.form = LocalForm::create(std::move(rules), d.store, seamsFor(d), std::move(keyholes), std::move(log),
                                   ctx.get_executor());
        return d;
    }

    template <class T>
    T run(Awaitable<T> work) {
        return testsupport::await(ctx, std::move(work));
    }
    template <class T>
    std::string codeOf(Awaitable<T> work) {
        return vellicor::testing::codeOf(ctx, std::move(work));
    }

    // Waits (bounded) until none of `ports` is listening any more.
    bool stopsListening(std::set<int> before) {
        return testsupport::runUntil(ctx, [&] {
            for (int port : listeningPorts()) {
                if (!before.count(port)) return false;
            }
            return true;
        });
    }

    runtime::IoThread io;
    asio::io_context ctx;
    signin_support::FakeKeySetEndpoint keySets;
    std::shared_ptr<HttpSession> http = testsupport::pooledHttp();
    std::shared_ptr<JWKSCache> cache;
    std::vector<std::unique_ptr<FormDevice>> devices;
};

inline Awaitable<std::shared_ptr<LocalRequest>> makeRequestOf(std::shared_ptr<LocalForm> form, std::string provider,
                                                              bool handOver = false,
                                                              std::optional<std::string> parentAppId = {},
                                                              std::optional<std::string> wantingAppId = {}) {
    co_return co_await form->makeRequest(std::move(provider), handOver, std::move(parentAppId),
                                         std::move(wantingAppId));
}

}  // namespace vellicor::formtest
