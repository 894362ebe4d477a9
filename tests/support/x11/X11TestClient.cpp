/*
 * Runs the test client as a TestProcess with both pipes open and speaks its one-line JSON
 * protocol. request() writes one line, reads one reply line within a bound and turns silence, end
 * of output or a refusal into std::runtime_error. open() and geometry() are built on request().
 * The destructor asks the client to quit before the TestProcess destructor stops it.
 */
#include "support/x11/X11TestClient.h"

#include <stdexcept>

namespace quillon::testing {

X11TestClient::X11TestClient(const std::string& display)
    : process_(QUILLON_X11_TEST_CLIENT, {"--display", display}, TestProcess::Options{true, true, {}, {}}) {}

X11TestClient::~X11TestClient() {
    // A failed write to a client that is already gone is ignored; wait gives it up to 5 seconds to
    // exit on its own before the member's destructor sends SIGTERM.
    process_.write("{\"cmd\":\"quit\"}\n");
    process_.wait(std::chrono::seconds(5));
}

nlohmann::json X11TestClient::request(const nlohmann::json& request, std::chrono::milliseconds bound) {
    if (!process_.write(request.dump() + "\n")) throw std::runtime_error("the X11 test client is gone");
    const auto line = process_.readLine(bound);
    if (!line) throw std::runtime_error("the X11 test client did not answer " + request.dump());
    // A line that is not JSON throws nlohmann's parse error, not std::runtime_error.
    auto reply = nlohmann::json::parse(*line);
    // A reply without "ok" counts as a refusal.
    if (!reply.value("ok", false)) {
        throw std::runtime_error("the X11 test client refused " + request.dump() + ": " + reply.value("error", ""));
    }
    return reply;
}

std::uint32_t X11TestClient::open(const std::string& name, const std::string& title, int x, int y, int width,
                                  int height, const std::string& colour, nlohmann::json extra) {
    nlohmann::json r = {{"cmd", "open"}, {"name", name},   {"title", title},   {"x", x},
                        {"y", y},        {"width", width}, {"height", height}, {"color", colour}};
    // Keys in `extra` replace the ones built here, e.g. {"type": "DIALOG"} or {"x": 5}.
    r.update(extra);
    const auto reply = request(r);
    if (!reply.value("settled", false)) throw std::runtime_error("the window manager did not show window " + name);
    return reply.at("window").get<std::uint32_t>();
}

nlohmann::json X11TestClient::geometry(const std::string& name) {
    return request({{"cmd", "geometry"}, {"name", name}});
}

}  // namespace quillon::testing
