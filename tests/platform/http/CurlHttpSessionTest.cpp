/*
 * Tests CurlHttpSession against a real httplib server on loopback. Each test registers handlers,
 * starts the server, and sends HttpRequests through a session built on a two-thread BlockingPool,
 * awaiting the response on a private io_context. The tests fix the transport's behavior: method,
 * headers and body go out as given, with no Expect and no default content type; response headers
 * are looked up case-insensitively; redirects and cookies are left alone. Timeouts, body bounds,
 * unreachable hosts and non-HTTP schemes fail as HttpTransportError, and cancellation ends in
 * runtime::Cancelled. The /hang handler blocks until teardown, which gives the timeout and
 * cancellation tests a request that never answers.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/CurlHttpSession.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/common/Await.h"

using namespace std::chrono_literals;
using quillon::platform::CurlHttpSession;
using vellicor::HttpRequest;
using vellicor::HttpResponse;
using vellicor::HttpTransportError;

namespace {

// A local server on 127.0.0.1 at a port the system picks; handlers are set per test.
class LocalServer {
public:
    // Binding in the constructor fixes the port before any handler is added, so url() works before
    // start. A port of zero or less means the bind failed.
    LocalServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("bind failed");
    }
    void start() {
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // A stop() that comes before the accept loop runs is lost and the destructor would wait
        // for the thread forever, so start returns only once the loop runs.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server.is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    }
    // Stops the accept loop, then joins the thread it ran on.
    ~LocalServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

class CurlHttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared, so any /hang handler thread can wait on the same release.
        releaseFuture = release.get_future().share();
        local.server.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            // A promise can be set only once, and each test sends at most one /hang request.
            arrived.set_value();
            releaseFuture.wait();  // held until the test ends
            res.set_content("late", "text/plain");
        });
    }
    // Releasing here lets a held /hang handler return before the server member is destroyed after
    // TearDown.
    void TearDown() override { release.set_value(); }

    // Each send spawns the task on its own io_context and awaits it for at most 20s.
    HttpResponse send(HttpRequest request) {
        asio::io_context ctx;
        auto task = runtime::Task<HttpResponse>::spawn(ctx.get_executor(), session.send(std::move(request)));
        return testsupport::await(ctx, task.value(), 20s);
    }

    // Declared before the server, so the server (and its handler threads) is gone first.
    std::promise<void> arrived;
    std::promise<void> release;
    std::shared_future<void> releaseFuture;
    // Runs the blocking transfers; declared before the session, which is built from it.
    runtime::BlockingPool pool{2};
    CurlHttpSession session{pool};
    LocalServer local;
};

TEST_F(CurlHttpSessionTest, GivesStatusHeadersAndBodyAndSendsMethodHeadersAndBody) {
    std::string seenMethod, seenBody, seenHeader, seenType;
    // Starts true, so the check fails unless the handler runs and finds no Expect header.
    bool sawExpect = true;
    local.server.Put("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenMethod = req.method;
        seenBody = req.body;
        seenHeader = req.get_header_value("X-Req");
        seenType = req.get_header_value("Content-Type");
        sawExpect = req.has_header("Expect");
        res.status = 201;
        res.set_header("X-Thing", "a b");
        res.set_content("answer", "application/json");
    });
    local.start();
    HttpRequest request;
    request.method = "PUT";
    request.url = local.url("/echo");
    request.headers = {{"X-Req", "value"}};
    request.body = std::string(3000, 'z');  // long enough that curl would otherwise ask to continue
    const auto response = send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "answer");
    // Lookups in lower and upper case both find the header, and an absent header gives nullopt.
    EXPECT_EQ(response.header("x-thing"), "a b");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(response.header("missing"), std::nullopt);
    EXPECT_EQ(seenMethod, "PUT");
    EXPECT_EQ(seenBody, std::string(3000, 'z'));
    EXPECT_EQ(seenHeader, "value");
    EXPECT_EQ(seenType, "");  // no form type that nobody asked for
    EXPECT_FALSE(sawExpect);
}

TEST_F(CurlHttpSessionTest, PostWithoutBodyAndGetWork) {
    local.server.Post("/p", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("post:" + req.body, "text/plain");
    });
    local.server.Get("/g",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("get", "text/plain"); });
    local.start();
    HttpRequest post;
    post.method = "POST";
    post.url = local.url("/p");
    EXPECT_EQ(send(post).body, "post:");
    HttpRequest get;
    get.url = local.url("/g");
    EXPECT_EQ(send(get).body, "get");
}

TEST_F(CurlHttpSessionTest, RedirectsComeBackAsTheResponseAndAreNotFollowed) {
    std::atomic<int> targetHits{0};
    local.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/target");
    });
    local.server.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++targetHits;
        res.set_content("target", "text/plain");
    });
    local.start();
    HttpRequest request;
    request.url = local.url("/moved");
    const auto response = send(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), "/target");
    // No hit on the target shows the client did not follow the Location.
    EXPECT_EQ(targetHits.load(), 0);
}

TEST_F(CurlHttpSessionTest, CookiesAreNeitherKeptNorSent) {
    std::string cookieSeen = "unset";
    local.server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_content("ok", "text/plain");
    });
    local.server.Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
        cookieSeen = req.get_header_value("Cookie");
        res.set_content("ok", "text/plain");
    });
    local.start();
    HttpRequest request;
    request.url = local.url("/set");
    send(request);
    request.url = local.url("/check");
    send(request);
    // Empty means the second request carried no Cookie header; the starting value unset would show
    // the handler never ran.
    EXPECT_EQ(cookieSeen, "");
}

TEST_F(CurlHttpSessionTest, ARequestOverItsTimeOutFailsAsTransport) {
    local.start();
    HttpRequest request;
    request.url = local.url("/hang");
    // The server holds /hang until teardown, so only the 200ms bound can end this request.
    request.timeout = 200ms;
    EXPECT_THROW(send(request), HttpTransportError);
}

TEST_F(CurlHttpSessionTest, BodiesOverTheBoundFailWhileBeingReceived) {
    local.server.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "text/plain");
    });
    local.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        // Writes 1000-byte chunks until the offset reaches 100000, which makes 100 chunks and no
        // Content-Length.
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 100000) {
                sink.done();
                return true;
            }
            std::string piece(1000, 'y');
            return sink.write(piece.data(), piece.size());
        });
    });
    local.start();
    HttpRequest request;
    request.url = local.url("/sized");
    // The declared length is 1000: a bound equal to it passes, and one byte under it fails.
    request.maxBodyBytes = 1000;
    EXPECT_EQ(send(request).body.size(), 1000u);
    request.maxBodyBytes = 999;
    EXPECT_THROW(send(request), HttpTransportError);

    request.url = local.url("/chunked");  // no declared length: the bound holds while receiving
    request.maxBodyBytes = 5000;
    EXPECT_THROW(send(request), HttpTransportError);
    request.maxBodyBytes = std::nullopt;
    EXPECT_EQ(send(request).body.size(), 100000u);
}

TEST_F(CurlHttpSessionTest, CancellingTheCallerAbortsTheTransferAndThrowsCancelled) {
    local.start();
    asio::io_context ctx;
    HttpRequest request;
    request.url = local.url("/hang");
    request.timeout = 600s;  // only the cancellation can end this exchange
    auto task = runtime::Task<HttpResponse>::spawn(ctx.get_executor(), session.send(request));
    auto arrival = arrived.get_future();
    // Waits until the handler holds the request, so the cancel hits a transfer in progress and not
    // one that was never sent.
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return arrival.wait_for(0s) == std::future_status::ready; }));
    ASSERT_FALSE(task.isDone());
    // Cancelling must abort the transfer itself; the await then throws Cancelled instead of
    // waiting out the 600s timeout.
    task.cancel();
    EXPECT_THROW(testsupport::await(ctx, task.value(), 20s), runtime::Cancelled);
}

TEST_F(CurlHttpSessionTest, UnreachableServersAndOtherSchemesFailAsTransport) {
    local.start();
    // A port nothing listens on: bind one, note it, close it.
    int closedPort = 0;
    {
        // Binding to port 0 lets the system choose a free port, and getsockname reads that port
        // back.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        closedPort = ntohs(addr.sin_port);
        ::close(fd);  // bound, never listening: connecting is refused
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    EXPECT_THROW(send(request), HttpTransportError);
    // A file URL is refused as a transport error and is not read from disk.
    request.url = "file:///etc/hostname";
    EXPECT_THROW(send(request), HttpTransportError);
}

}  // namespace
