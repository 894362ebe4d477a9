/*
 * Runs a cpp-httplib server on a background thread. A single handler serves every GET and POST: it
 * records the request and picks the answer set for its path. Both happen under the mutex that
 * answer, requests and hits also take, so tests can change answers while the server runs.
 */
#include "support/signin/FakeHttpServer.h"

#include <chrono>
#include <stdexcept>

#include <httplib.h>

namespace signin_support {

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        // The answer used when nothing was set for the path.
        CannedResponse canned{404, "not found", "text/plain", {}};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type")});
            if (auto it = answers_.find(request.path); it != answers_.end()) canned = it->second;
        }
        response.status = canned.status;
        // Canned headers are applied before the content, whose type comes from contentType.
        for (const auto& [name, value] : canned.headers) response.set_header(name, value);
        response.set_content(canned.body, canned.contentType);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    // The system picks a free port, and a non-positive result means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost, so the constructor returns only once it runs.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer() {
    // stop ends listen_after_bind, so the join that follows returns.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::answer(const std::string& path, CannedResponse response) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(response);
}

std::vector<ReceivedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeHttpServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& r : requests_) count += r.path == path ? 1 : 0;
    return count;
}

}  // namespace signin_support
