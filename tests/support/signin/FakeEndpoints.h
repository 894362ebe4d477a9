/*
 * Wraps FakeHttpServer as the providers' key-set and token endpoints. Each class owns its own
 * server on its own port, sets canned answers for its fixed paths and reports the requests it
 * received.
 */
#pragma once

#include <string>
#include <vector>

#include "support/signin/FakeHttpServer.h"
#include "vellicor/signin/ProviderEndpoints.h"

namespace signin_support {

// The providers' published key sets: "/auth/keys" (Apple) and "/oauth2/v3/certs" (Google).
class FakeKeySetEndpoint {
public:
    static constexpr const char* kApplePath = "/auth/keys";
    static constexpr const char* kGooglePath = "/oauth2/v3/certs";

    void answerApple(CannedResponse response) { server_.answer(kApplePath, std::move(response)); }
    void answerGoogle(CannedResponse response) { server_.answer(kGooglePath, std::move(response)); }
    // Counts only requests whose path is exactly this one; the query string is not part of the
    // path.
    int appleHits() const { return server_.hits(kApplePath); }
    int googleHits() const { return server_.hits(kGooglePath); }

    // Endpoints whose key-set addresses point here.
    vellicor::ProviderEndpoints endpoints() const {
        // Only the two key-set addresses are set, and every other field keeps its default.
        vellicor::ProviderEndpoints e;
        e.appleKeys = server_.url(kApplePath);
        e.googleCerts = server_.url(kGooglePath);
        return e;
    }
    FakeHttpServer& server() { return server_; }

private:
    FakeHttpServer server_;
};

// Google's token endpoint: "/token", recording the exchange requests.
class FakeTokenEndpoint {
public:
    static constexpr const char* kPath = "/token";

    void answer(CannedResponse response) { server_.answer(kPath, std::move(response)); }
    std::string url() const { return server_.url(kPath); }
    // A copy taken under the server's lock. It holds requests to any path, not only "/token".
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }

private:
    FakeHttpServer server_;
};

}  // namespace signin_support
