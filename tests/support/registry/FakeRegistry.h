#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/registry/FakeService.h"

namespace fakes {

// A keyhole registry on 127.0.0.1 at a port the system picks. Every request's `Vellicor-Key`
// header is checked from first principles: the ten-line text is rebuilt here from the request
// as received, the body hash and the audience are recomputed, the signature must be low-S and
// verify under the key in the header, and a nonce may be used once. The "keys/" routes keep a
// small registry of keys; tests can also script answers that replace the route's own.
class FakeRegistry : public FakeService {
public:
    explicit FakeRegistry(std::string appId = "quillon", std::string basePath = "/v1");
    ~FakeRegistry() override;

    std::string base() const;  // origin + base path

    // The service's clock; a request time further than the allowed skew from it is answered
    // with 401 {"error":"time_off","now":<clock>}.
    void setClock(std::function<std::int64_t()> now);
    void setAllowedSkew(std::chrono::milliseconds skew);

    struct Seen {
        std::string target;  // request target as received
        std::string body;
        std::string contentType;
        std::string header;     // the Vellicor-Key value
        bool verified = false;  // the header checked out
        std::string problem;    // why not
        std::string key;
        std::int64_t time = 0;
        std::string nonce;
        std::string answeredError;  // the "error" the fake answered with, if any
    };
    std::vector<Seen> requests() const;

    // Registry state, keyed by public key text.
    struct Entry {
        std::string entry;
        std::string role;
        std::vector<std::string> parents;
    };
    void registerKey(const std::string& key, Entry entry);
    std::optional<Entry> entryOf(const std::string& key) const;
    std::size_t keyCount() const;

    // Checks an Add record's signature as the service would: the seven-line text, low S.
    bool addVerifies(const nlohmann::json& add) const;

private:
    struct Outcome {
        int status;
        nlohmann::json body;
    };
    Canned answer(const Request& request) override;
    bool checkHeader(const std::string& target, const std::string& body, const std::string& header, Seen& seen);
    Outcome route(const std::string& path, const nlohmann::json& body, const std::string& key);

    const std::string appId_;
    const std::string basePath_;

    mutable std::mutex mutex_;
    std::function<std::int64_t()> clock_;
    std::chrono::milliseconds skew_{std::chrono::minutes(5)};
    std::vector<Seen> seen_;
    std::set<std::string> nonces_;
    std::set<std::string> usedAdds_;
    std::map<std::string, Entry> keys_;
    int nextEntry_ = 1;
};

}  // namespace fakes
