#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace signin_support {

// A canned answer of a fake endpoint.
struct CannedResponse {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    CannedResponse(int status = 200, std::string body = {}, std::string contentType = "application/json",
                   Headers headers = {})
        : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers)) {}

    int status;
    std::string body;
    std::string contentType;
    Headers headers;
};

// What a fake endpoint received.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
};

// A cpp-httplib server on 127.0.0.1 at a system-chosen port, answering GET and POST on any path
// with the canned answer set for that path (404 otherwise) and recording every request.
class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    void answer(const std::string& path, CannedResponse response);
    std::vector<ReceivedRequest> requests() const;
    int hits(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, CannedResponse> answers_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace signin_support
