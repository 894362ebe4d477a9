#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

// A keyhole registry on 127.0.0.1 at a port the system picks. Every request's `Vellicor-Key`
// header is checked from first principles: the ten-line text is rebuilt here from the request
// as received, the body hash and the audience are recomputed, the signature must be low-S and
// verify under the key in the header, and a nonce may be used once. The "keys/" routes keep a
// small registry of keys; tests can also script answers that replace the route's own.
class FakeRegistry {
public:
    explicit FakeRegistry(std::string appId = "quillon", std::string basePath = "/v1");
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // http://127.0.0.1:<port>
    std::string base() const;    // origin + base path

    // The service's clock; a request time further than the allowed skew from it is answered
    // with 401 {"error":"time_off","now":<clock>}.
    void setClock(std::function<std::int64_t()> now);
    void setAllowedSkew(std::chrono::milliseconds skew);

    struct Canned {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Scripted answers, one per request in order, given after the request has been checked and
    // recorded and instead of what the route would answer.
    void enqueue(Canned reply);
    static Canned timeOff(std::optional<std::int64_t> now);
    static Canned error(int status, const std::string& code);
    static Canned raw(int status, std::string body, std::string contentType = "text/html");
    static Canned redirect(std::string location);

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
    void handle(const std::string& method, const std::string& target, const std::string& path, const std::string& body,
                const std::string& contentType, const std::string& header, int& status, std::string& answer,
                std::string& answerType, std::vector<std::pair<std::string, std::string>>& extra);
    bool checkHeader(const std::string& target, const std::string& body, const std::string& header, Seen& seen);
    Outcome route(const std::string& path, const nlohmann::json& body, const std::string& key);

    struct Server;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
    const std::string appId_;
    const std::string basePath_;

    mutable std::mutex mutex_;
    std::function<std::int64_t()> clock_;
    std::chrono::milliseconds skew_{std::chrono::minutes(5)};
    std::deque<Canned> canned_;
    std::vector<Seen> seen_;
    std::set<std::string> nonces_;
    std::set<std::string> usedAdds_;
    std::map<std::string, Entry> keys_;
    int nextEntry_ = 1;
};

}  // namespace fakes
