#include "support/registry/FakeService.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace fakes {

struct FakeService::Server {
    httplib::Server http;
};

FakeService::FakeService() : server_(std::make_unique<Server>()) {}

FakeService::~FakeService() { stopServing(); }

void FakeService::serve() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        const Request request{req.method,
                              req.target,
                              req.path,
                              req.body,
                              req.get_header_value("Content-Type"),
                              req.get_header_value("Vellicor-Key")};
        const auto reply = answer(request);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        // Content is set only when there is a body or a type. A redirect's 302 therefore carries
        // only its Location header.
        if (!reply.body.empty() || !reply.contentType.empty()) {
            res.set_content(reply.body, reply.contentType.empty() ? "text/plain" : reply.contentType.c_str());
        }
    };
    server_->http.Post(R"(/.*)", handler);
    server_->http.Get(R"(/.*)", handler);
    // The bound port is returned; zero or below means the bind failed.
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service: bind failed");
    thread_ = std::thread([this] { server_->http.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the destructor would wait forever,
    // so serving starts only once the loop runs.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->http.is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
}

void FakeService::stopServing() {
    // Returns at once when serve never started the thread, or when an earlier call already joined
    // it.
    if (!thread_.joinable()) return;
    server_->http.stop();
    thread_.join();
}

std::string FakeService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::enqueue(Canned reply) {
    std::lock_guard g(cannedMutex_);
    canned_.push_back(std::move(reply));
}

// Hands out the oldest scripted answer first, and each one only once.
std::optional<FakeService::Canned> FakeService::nextCanned() {
    std::lock_guard g(cannedMutex_);
    if (canned_.empty()) return std::nullopt;
    auto reply = std::move(canned_.front());
    canned_.pop_front();
    return reply;
}

FakeService::Canned FakeService::json(int status, const nlohmann::json& body) {
    return Canned{status, body.dump(), "application/json", {}};
}

// The status defaults to 401; "now" appears only when a time is given.
FakeService::Canned FakeService::timeOff(std::optional<std::int64_t> now, int status) {
    nlohmann::json body = {{"error", "time_off"}};
    if (now) body["now"] = *now;
    return json(status, body);
}

FakeService::Canned FakeService::error(int status, const std::string& code) { return json(status, {{"error", code}}); }

FakeService::Canned FakeService::raw(int status, std::string body, std::string contentType) {
    return Canned{status, std::move(body), std::move(contentType), {}};
}

FakeService::Canned FakeService::redirect(std::string location) {
    return Canned{302, "", "", {{"Location", std::move(location)}}};
}

}  // namespace fakes
