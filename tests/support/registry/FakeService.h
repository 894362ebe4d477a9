#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

// What the fake account services share: a cpp-httplib server on 127.0.0.1 at a port the system
// picks, answering GET and POST on every path from a thread of its own, and the answers tests
// script to replace what the service would say.
class FakeService {
public:
    struct Canned {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
    };
    static Canned json(int status, const nlohmann::json& body);
    static Canned timeOff(std::optional<std::int64_t> now, int status = 401);
    static Canned error(int status, const std::string& code);
    static Canned raw(int status, std::string body, std::string contentType = "text/html");
    static Canned redirect(std::string location);

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // http://127.0.0.1:<port>

    // Scripted answers, one per request in order, given instead of what the service would say.
    void enqueue(Canned reply);

protected:
    struct Request {
        std::string method;
        std::string target;  // as received, query included
        std::string path;
        std::string body;
        std::string contentType;
        std::string header;  // the Vellicor-Key value, empty when there is none
    };

    FakeService();
    virtual ~FakeService();

    // Derived classes start serving last in their constructor and stop first in their
    // destructor, so no request meets a half-built or half-destroyed object.
    void serve();
    void stopServing();

    // Called on the server's thread for every request.
    virtual Canned answer(const Request& request) = 0;

    std::optional<Canned> nextCanned();

private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex cannedMutex_;
    std::deque<Canned> canned_;
};

}  // namespace fakes
