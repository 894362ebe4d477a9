#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor {
struct LocalRules;
struct ProviderEndpoints;
}

namespace quillon {

// Where the host's account connection lives and how the rest is derived from it. The host names
// of the account service and of the package's web service and the four Google client ids are
// build settings (QUILLON_ACCOUNT_HOST, QUILLON_WEB_HOST, QUILLON_GOOGLE_CLIENT_ID,
// QUILLON_GOOGLE_FURTHER_CLIENT_ID_1..3); the account service's base address may also be given at run
// time through QUILLON_ACCOUNT_BASE, to point the host at a test or staging service, and the
// identity providers' addresses through QUILLON_SIGNIN_BASE, for the same purpose. Everything
// else is fixed. Stateless; safe from any thread.
struct HostLoginConstants {
    // The Sign in with Apple services id of the host.
    static constexpr std::string_view servicesId = "dev.brenvik.quillon.signin";
    static constexpr std::string_view appId = "quillon";
    // Names a base address that replaces `defaultBase()` for this run.
    static constexpr const char* baseEnvironment = "QUILLON_ACCOUNT_BASE";
    // Names one address under which every identity provider is reached for this run.
    static constexpr const char* signInBaseEnvironment = "QUILLON_SIGNIN_BASE";

    // The host's own Google client id and the three more whose tokens the host also accepts.
    struct GoogleClients {
        std::string host;
        std::array<std::string, 3> further;
    };

    // "https://" + the account service's host + "/quillon".
    static const std::string& defaultBase();
    // "https://" + the package web service's host + "/apple-return".
    static const std::string& appleReturnURL();
    static const GoogleClients& googleClients();

    // The base address for this run: the environment's QUILLON_ACCOUNT_BASE when set and not
    // empty, else `defaultBase()`. Not checked here; building the login stack refuses an
    // address it cannot use.
    using EnvironmentLookup = std::function<const char*(const char*)>;
    static std::string base(const EnvironmentLookup& getenv);

    // The accepted identity-token audiences: "dev.brenvik.quillon", "dev.brenvik.quillon.mac-host",
    // the first further Google id, `servicesId`, the host's Google id, the second and third
    // further ids; empty entries dropped, nothing else checked.
    static std::vector<std::string> audiences(std::string_view servicesId);
    static std::vector<std::string> audiences(std::string_view servicesId, const GoogleClients& google);

    struct Signal {
        std::string server;  // what the transport helper connects to: ws for an http base, else wss
        std::string signed_; // the address whose GET the signalling header signs, the base's scheme
    };
    // The pairing coordinator's settings: `audiences(servicesId)`, the host's Google id (none
    // when it is not configured: Google sign-in is then not offered), the application id and,
    // for a non-empty services id, the browser Apple sign-in with `appleReturnURL()`. Defined by
    // the login stack's library (quillon_host_login_library), the one that links the coordinator.
    static vellicor::LocalRules rules(std::string_view servicesId);

    // The identity providers' addresses for this run. With QUILLON_SIGNIN_BASE set and not
    // empty, each is that base (without a final "/") and a fixed path per provider and use:
    // "/apple/auth/authorize", "/apple/auth/keys", "/google/o/oauth2/v2/auth", "/google/token",
    // "/google/oauth2/v3/certs"; otherwise the providers' own addresses. Whoever serves that base
    // is trusted for identity tokens, so it is for test and staging services only. Defined
    // beside `rules`.
    static vellicor::ProviderEndpoints providerEndpoints(const EnvironmentLookup& getenv);

    // The registry client's origin: `base` with the path segment "v1" appended. Throws
    // VellicorError "bad_request" when `base` is no URL.
    static std::string registryOrigin(std::string_view base);

    // `base` with the path segments "v1" and "signal" appended. Throws VellicorError
    // "bad_request" when `base` is no URL.
    static Signal signal(std::string_view base);
};

}  // namespace quillon
