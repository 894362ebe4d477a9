/*
 * Checks the host's fixed sign-in settings. These are the ordered list of token audiences built
 * from a services id and the Google client ids, the built-in HTTPS addresses, the provider
 * endpoints an environment variable may redirect, the signalling addresses derived from a base,
 * and the account base the environment may override. Each environment lookup is passed in as a
 * lambda, so every case runs without touching the process environment.
 */
#include "host/login/HostLoginConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/ProviderEndpoints.h"

namespace quillon {
namespace {

// Shared client set for the audience test: one host id and three further ids, so the expected
// lists show where each one lands in the order.
const HostLoginConstants::GoogleClients kConstantsGoogle{"host-id", {"further-1", "further-2", "further-3"}};

TEST(HostLoginConstantsTest, AudiencesInTheirOrderWithEmptyEntriesDropped) {
    // The expected order puts the two fixed audiences first, then the first further id, the
    // services id, the host id, and the remaining further ids. An empty services id simply drops
    // out of that sequence.
    EXPECT_EQ(HostLoginConstants::audiences("svc", kConstantsGoogle),
              (std::vector<std::string>{"dev.brenvik.quillon", "dev.brenvik.quillon.mac-host", "further-1", "svc",
                                        "host-id", "further-2", "further-3"}));
    EXPECT_EQ(HostLoginConstants::audiences("", kConstantsGoogle),
              (std::vector<std::string>{"dev.brenvik.quillon", "dev.brenvik.quillon.mac-host", "further-1", "host-id",
                                        "further-2", "further-3"}));
    // Empty host and further ids are skipped one by one, so from this set only "b" survives,
    // placed after the services id.
    const HostLoginConstants::GoogleClients partly{"", {"", "b", ""}};
    EXPECT_EQ(HostLoginConstants::audiences("svc", partly),
              (std::vector<std::string>{"dev.brenvik.quillon", "dev.brenvik.quillon.mac-host", "svc", "b"}));
    // No de-duplication.
    const HostLoginConstants::GoogleClients same{"svc", {"svc", "", ""}};
    // Two fixed entries plus three copies of "svc" (the services id, the host id and the first
    // further id) give 5, showing that equal ids are all kept.
    EXPECT_EQ(HostLoginConstants::audiences("svc", same).size(), 5u);
}

TEST(HostLoginConstantsTest, BuiltInAddressesAreHttpsWithTheirFixedPaths) {
    const auto& base = HostLoginConstants::defaultBase();
    // rfind starting at position 0 can only match at the start, so this is a prefix check; the
    // substr on the next line checks the matching suffix of the last 8 characters.
    EXPECT_EQ(base.rfind("https://", 0), 0u);
    EXPECT_EQ(base.substr(base.size() - 8), "/quillon");
    const auto& apple = HostLoginConstants::appleReturnURL();
    EXPECT_EQ(apple.rfind("https://", 0), 0u);
    EXPECT_EQ(apple.substr(apple.size() - 13), "/apple-return");
    // The signed signalling address is the base with /v1/signal appended.
    EXPECT_EQ(HostLoginConstants::signal(base).signed_, base + "/v1/signal");
    // The built-in services id must appear in the audience list it produces.
    const auto builtIn = HostLoginConstants::audiences(HostLoginConstants::servicesId);
    EXPECT_NE(std::find(builtIn.begin(), builtIn.end(), "dev.brenvik.quillon.signin"), builtIn.end());
}

TEST(HostLoginConstantsTest, ProviderAddressesComeFromTheSignInBaseOnlyWhenItIsGiven) {
    const vellicor::ProviderEndpoints providers;
    struct Case {
        const char* value;  // QUILLON_SIGNIN_BASE; null: unset
        std::string prefix;  // empty: the providers' own addresses
    };
    // Null and empty values both fall back to the providers' own addresses. A given base loses its
    // trailing slashes, one or several, before each provider path is appended.
    const std::vector<Case> cases{
        {nullptr, ""},
        {"", ""},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://127.0.0.1:9000/idp/", "http://127.0.0.1:9000/idp"},
        {"https://staging.example/idp//", "https://staging.example/idp"},
    };
    for (const auto& c : cases) {
        // Every other name answers a wrong address, so an endpoint built from any variable other
        // than the sign-in base would fail the comparisons.
        const auto endpoints = HostLoginConstants::providerEndpoints([&](const char* name) -> const char* {
            return std::string(name) == "QUILLON_SIGNIN_BASE" ? c.value : "http://wrong.example";
        });
        const auto expect = [&](const std::string& own, const std::string& path) {
            return c.prefix.empty() ? own : c.prefix + path;
        };
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(endpoints.appleAuthorize, expect(providers.appleAuthorize, "/apple/auth/authorize")) << label;
        EXPECT_EQ(endpoints.appleKeys, expect(providers.appleKeys, "/apple/auth/keys")) << label;
        EXPECT_EQ(endpoints.googleAuthorize, expect(providers.googleAuthorize, "/google/o/oauth2/v2/auth")) << label;
        EXPECT_EQ(endpoints.googleToken, expect(providers.googleToken, "/google/token")) << label;
        EXPECT_EQ(endpoints.googleCerts, expect(providers.googleCerts, "/google/oauth2/v3/certs")) << label;
    }
    // Pins the default Apple addresses that the unset and empty cases above are expected to
    // return.
    EXPECT_EQ(providers.appleAuthorize, "https://appleid.apple.com/auth/authorize");
    EXPECT_EQ(providers.appleKeys, "https://appleid.apple.com/auth/keys");
}

TEST(HostLoginConstantsTest, SignalAddressesFollowTheBasesScheme) {
    struct Case {
        std::string base;
        std::string server;
        std::string signedURL;
    };
    const std::vector<Case> cases{
        {"https://api.example/quillon", "wss://api.example/quillon/v1/signal", "https://api.example/quillon/v1/signal"},
        {"http://127.0.0.1:8080/quillon", "ws://127.0.0.1:8080/quillon/v1/signal",
         "http://127.0.0.1:8080/quillon/v1/signal"},
        {"http://h/quillon/", "ws://h/quillon/v1/signal", "http://h/quillon/v1/signal"},
        {"https://h", "wss://h/v1/signal", "https://h/v1/signal"},
        {"HTTP://h/q", "wss://h/q/v1/signal", "HTTP://h/q/v1/signal"},
        {"ftp://h/q", "wss://h/q/v1/signal", "ftp://h/q/v1/signal"},
        {"//h/q", "wss://h/q/v1/signal", "//h/q/v1/signal"},
    };
    for (const auto& c : cases) {
        const auto signal = HostLoginConstants::signal(c.base);
        EXPECT_EQ(signal.server, c.server) << c.base;
        EXPECT_EQ(signal.signed_, c.signedURL) << c.base;
    }
    // A space inside the base makes it unusable, and the result is a thrown package error rather
    // than a malformed address.
    EXPECT_THROW(HostLoginConstants::signal("http://h/ q"), vellicor::VellicorError);
}

TEST(HostLoginConstantsTest, EnvironmentMayReplaceTheBaseForOneRun) {
    // Three lookups: one that knows no variable, one that answers empty for every name, and one
    // that sets only the account base.
    const auto none = [](const char*) -> const char* { return nullptr; };
    const auto empty = [](const char*) -> const char* { return ""; };
    const auto staging = [](const char* name) -> const char* {
        return std::string(name) == "QUILLON_ACCOUNT_BASE" ? "http://127.0.0.1:9000/quillon" : nullptr;
    };
    // Unset and empty both keep the built-in base; only a non-empty value replaces it.
    EXPECT_EQ(HostLoginConstants::base(none), HostLoginConstants::defaultBase());
    EXPECT_EQ(HostLoginConstants::base(empty), HostLoginConstants::defaultBase());
    EXPECT_EQ(HostLoginConstants::base(staging), "http://127.0.0.1:9000/quillon");
}

}  // namespace
}  // namespace quillon
