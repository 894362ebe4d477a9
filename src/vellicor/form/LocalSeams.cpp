/*
 * Builds the coordinator's outside hooks. Defaults offer no addresses or networks, allow only
 * private addresses, draw random ids, refuse browser opens, and connect through the io executor.
 * `live` replaces them with platform services: one key-set cache shared by every call of the jwks
 * hook, and sign-in routed per provider with settings captured once. Hooks hold shared pointers,
 * keeping those services alive.
 */
#include "vellicor/form/LocalSeams.h"

#include "runtime/Asio.h"
#include "vellicor/form/LocalPlatform.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/signin/AppleSignIn.h"
#include "vellicor/signin/AppleWeb.h"
#include "vellicor/signin/GoogleSignIn.h"
#include "vellicor/signin/JWKSCache.h"
#include "vellicor/signin/NoNativeAppleController.h"

namespace vellicor {
namespace {

runtime::Awaitable<std::shared_ptr<LocalChannel>> connectOn(runtime::Executor io, std::string host, std::uint16_t port,
                                                            std::chrono::nanoseconds timeout) {
    co_return co_await LocalChannel::connect(std::move(io), std::move(host), port, timeout);
}

// Every call fails with "signin_failed"; the `co_return` makes this a coroutine.
runtime::Awaitable<void> refuseBrowser(std::string) {
    throw VellicorError("signin_failed");
    co_return;
}

runtime::Awaitable<Bytes> cachedKeys(std::shared_ptr<JWKSCache> cache, std::string provider) {
    co_return co_await cache->keys(std::move(provider));
}

struct LiveIdentity {
    std::optional<std::string> googleClientId;
    // Kept for a native sheet; the browser and web sessions of this desktop need no window.
    PresentationAnchor anchor;
    runtime::Executor main;
    AppleSignIn::ControllerFactory appleControllers;
    WebAuthSession::Environment web;
    std::shared_ptr<HttpSession> http;
    ProviderEndpoints endpoints;
};

runtime::Awaitable<std::string> liveIdentity(std::shared_ptr<const LiveIdentity> live, std::string provider,
                                             std::string nonce) {
    // Any provider other than Apple goes to Google, which fails with "bad_request" without a
    // client id.
    if (provider == "apple") {
        co_return co_await AppleSignIn::authorize(live->main, live->appleControllers, std::move(nonce), false);
    }
    if (!live->googleClientId) throw VellicorError("bad_request");
    co_return co_await GoogleSignIn::idToken(*live->googleClientId, std::move(nonce), live->web, live->http,
                                             live->endpoints);
}

runtime::Awaitable<void> openWith(std::shared_ptr<SystemBrowser> browser, std::string url) {
    co_await AppleWeb::openSystemBrowser(std::move(browser), std::move(url));
}

}  // namespace

LocalSeams::LocalSeams(Jwks jwks_, Identity identity_, runtime::Executor io_)
    : jwks(std::move(jwks_)),
      identity(std::move(identity_)),
      now([] { return std::chrono::system_clock::now(); }),
      addresses([] { return std::vector<std::string>{}; }),
      allow([](const std::string& address) { return LocalAddress::isPrivate(address); }),
      networks([] { return std::vector<LocalAddress::Network>{}; }),
      ids(&LocalSeams::randomIds),
      openBrowser(&refuseBrowser),
      io(std::move(io_)) {
    // Captures a copy of the executor rather than `this`, so a copied or moved seams never refers
    // back to the original.
    connect = [io = this->io](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
        return connectOn(io, std::move(host), port, timeout);
    };
}

// 16 random bytes each for the request id and its key.
LocalSeams::Ids LocalSeams::randomIds() { return Ids{randomBytes(16), randomBytes(16)}; }

LocalSeams LocalSeams::live(const LocalRules& rules, PresentationAnchor anchor, const LocalPlatform& platform) {
    auto cache = std::make_shared<JWKSCache>(platform.http, platform.io, JWKSCache::WallClock{}, platform.endpoints);
    Jwks jwks = [cache](std::string provider) { return cachedKeys(cache, std::move(provider)); };

    auto live = std::make_shared<LiveIdentity>();
    live->googleClientId = rules.googleClientId;
    live->anchor = std::move(anchor);
    live->main = platform.main;
    // Without a platform controller factory, Apple sign-in uses the no-native-sheet controller.
    live->appleControllers = platform.appleControllers ? platform.appleControllers : &NoNativeAppleController::make;
    live->web.main = platform.main;
    live->web.browser = platform.browser;
    live->web.callbacks = platform.callbacks;
    live->http = platform.http;
    live->endpoints = platform.endpoints;
    // Shared as const, so the hook cannot alter the captured settings.
    Identity identity = [live = std::shared_ptr<const LiveIdentity>(live)](std::string provider, std::string nonce) {
        return liveIdentity(live, std::move(provider), std::move(nonce));
    };

    LocalSeams seams(std::move(jwks), std::move(identity), platform.io);
    seams.appleAuthorize = platform.endpoints.appleAuthorize;
    // Without interfaces the default stays empty, and `issue` fails with "unreachable_same_wifi".
    if (auto interfaces = platform.interfaces) {
        seams.addresses = [interfaces] { return LocalAddress::current(*interfaces); };
        seams.networks = [interfaces] { return LocalAddress::networks(*interfaces); };
    }
    // Without a browser, opening a URL keeps failing with "signin_failed".
    if (auto browser = platform.browser) {
        seams.openBrowser = [browser](std::string url) { return openWith(browser, std::move(url)); };
    }
    return seams;
}

}  // namespace vellicor
