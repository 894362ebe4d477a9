#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/registry/FakeService.h"

namespace fakes {

// The account service's team endpoints on 127.0.0.1 at a port the system picks. Every signed
// request's `Vellicor-Key` header is checked from first principles (SignedHeaderCheck): the
// ten-line text is rebuilt from the request as received (the path line is the encoded path
// without the query), the body hash and the audience are recomputed, the signature must be
// low-S and verify under the header's key, a nonce may be used once and the time must lie
// within the allowed skew of the service's clock (else 401 "time_off" with "now"). Signed
// bodies must be JSON objects written with sorted keys and nothing else. Tests can script
// answers that replace what the service would say.
class FakeTeamService : public FakeService {
public:
    explicit FakeTeamService(std::string appId = "quillon", std::string basePath = "/v1");
    ~FakeTeamService() override;

    std::string base() const;  // origin + base path

    void setClock(std::function<std::int64_t()> now);
    void setAllowedSkew(std::chrono::milliseconds skew);

    struct Seen {
        std::string method;
        std::string target;  // as received, query included
        std::string route;   // the path after the base path and "/", e.g. "team/me"
        std::string body;
        std::string contentType;
        std::string header;     // the Vellicor-Key value, empty when there was none
        bool verified = false;  // the header checked out
        std::string problem;    // why not
        std::string key;
        std::int64_t time = 0;
        std::string nonce;
        int answeredStatus = 0;
        std::string answeredError;
    };
    std::vector<Seen> requests() const;
    // The requests to one route, in order.
    std::vector<Seen> requestsTo(const std::string& route) const;
    void clearRequests();

    // What the service answers a request that passed every check; the default knows no route.
    struct Outcome {
        int status;
        nlohmann::json body;
    };
    using Routes = std::function<Outcome(const std::string& route, const nlohmann::json& body, const Seen& seen)>;
    // Routes answered without a signature (the request is still recorded).
    void setRoutes(Routes routes, std::set<std::string> unsigned_ = {});

private:
    Canned answer(const Request& request) override;

    const std::string appId_;
    const std::string basePath_;

    mutable std::mutex mutex_;
    std::function<std::int64_t()> clock_;
    std::chrono::milliseconds skew_{std::chrono::minutes(5)};
    std::vector<Seen> seen_;
    std::set<std::string> nonces_;
    Routes routes_;
    std::set<std::string> unsigned_;
};

}  // namespace fakes
