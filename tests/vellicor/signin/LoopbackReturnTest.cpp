/*
 * Tests LoopbackReturn, a one-shot HTTP listener on a local port that waits for a sign-in callback
 * carrying its state and hands the callback's fields to a waiter. Each fixture test starts a
 * server on a separate network thread, reads the port from the server's state text, and spawns
 * wait() as a task on the test's own context; RawClient then speaks raw HTTP to the port. A
 * request with the right path and state gets 200 and ends the wait. Bad request lines or state get
 * 404, bad POST headers get 400, and silent or early-closing clients get no answer, all while the
 * wait keeps running. The static parse, same and html helpers are checked on their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/IoThread.h"
#include "runtime/Task.h"
#include "support/common/Await.h"
#include "support/signin/RawClient.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/LoopbackReturn.h"

using namespace std::chrono_literals;
using signin_support::RawClient;
using signin_support::RawExchange;
using vellicor::LoopbackReturn;
using Fields = LoopbackReturn::Fields;

namespace {

// The exact body of the page for an accepted request. An accepted POST with an error field adds a
// further paragraph after it.
constexpr const char* kAcceptedPage =
    "<!doctype html><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><title>Sign-in</title>"
    "<p>The sign-in ended. Return to the app.</p>";

// The server is taken by value, so the coroutine frame keeps it alive for the whole wait.
runtime::Awaitable<std::optional<Fields>> waitOn(std::shared_ptr<LoopbackReturn> server,
                                                 std::chrono::nanoseconds timeout) {
    auto waiting = server->wait(timeout);
    co_return co_await std::move(waiting);
}

// A started server on a network thread, and its waiter as a task on the test's own context.
class LoopbackReturnTest : public ::testing::Test {
protected:
    // start must finish before state() is read. The state is the path, a dot, then the port, and
    // the path is base64url with no dot, so the digits after the first dot are the port. The
    // waiter is spawned last, with waitFor as its timeout.
    void startServer(LoopbackReturn::Timing timing = {}, std::chrono::nanoseconds waitFor = 60s) {
        server = LoopbackReturn::make(io.executor(), timing);
        testsupport::await(ctx, server->start());
        const auto state = server->state();
        port = std::stoi(state.substr(state.find('.') + 1));
        waiting = runtime::Task<std::optional<Fields>>::spawn(ctx.get_executor(), waitOn(server, waitFor));
    }
    // The waiter is resumed through the test's context: it must have been before the context goes.
    void TearDown() override {
        // Completing with none releases a waiter that is still pending. Awaiting it afterwards
        // lets it finish on ctx before ctx is destroyed.
        if (server) server->complete(std::nullopt);
        if (waiting.valid()) testsupport::await(ctx, waiting.value());
    }

    std::optional<Fields> result() { return testsupport::await(ctx, waiting.value()); }
    bool stillWaiting() {
        // poll runs only handlers that are ready, without blocking. restart is needed because poll
        // leaves the context stopped once it runs out of work.
        ctx.poll();
        ctx.restart();
        return !waiting.isDone();
    }

    // Requests are built by hand so any part of the request line or headers can be varied. post
    // takes its headers from the caller and adds the blank line before the body.
    std::string get(const std::string& query) {
        return "GET /" + server->path() + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    std::string post(const std::string& body, const std::string& headers) {
        return "POST /" + server->path() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
    }
    std::string formHeaders(std::size_t length) {
        return "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(length) + "\r\n";
    }
    std::string stateField() { return "state=" + server->state(); }

    // The network thread outlives the test's context, whose pending work may still hold servers.
    runtime::IoThread io;
    asio::io_context ctx;
    std::shared_ptr<LoopbackReturn> server;
    runtime::Task<std::optional<Fields>> waiting;
    int port = 0;
};

TEST_F(LoopbackReturnTest, StateIsPathDotPortAndPathIs22Base64urlCharacters) {
    startServer();
    EXPECT_EQ(server->path().size(), 22u);
    EXPECT_EQ(server->path().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(server->state(), server->path() + "." + std::to_string(port));
    // A second server gets a different path, so the path is not a constant.
    EXPECT_NE(LoopbackReturn::make(io.executor())->path(), server->path());
}

// Every query field reaches the waiter unchanged, error included, but the page for a GET stays the
// fixed one. The reply also closes the connection and forbids caching and referrers.
TEST_F(LoopbackReturnTest, GetWithTheStateIsAcceptedAndHandsOverEveryQueryField) {
    startServer();
    const auto reply = RawClient::exchange(port, get(stateField() + "&id_token=a.b.c&code=xyz&error=should_not_show"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kAcceptedPage) << "a GET never shows the Apple error";
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.raw.substr(0, reply.raw.find("\r\n")), "HTTP/1.1 200 OK");

    const auto fields = result();
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(
        *fields,
        (Fields{{"state", server->state()}, {"id_token", "a.b.c"}, {"code", "xyz"}, {"error", "should_not_show"}}));
}

// The media type matches regardless of case and of the space before ";", and a charset parameter
// is allowed. The decoded error of 103 characters is cut to 64 before escaping: "<b>" counts as
// three, leaving 61 x's, and escaping then turns < and > into entities.
TEST_F(LoopbackReturnTest, FormPostWithCharsetIsAcceptedAndShowsTheAppleErrorCutAndEscaped) {
    startServer();
    const std::string error = "<b>" + std::string(100, 'x');
    const std::string body = stateField() + "&error=%3Cb%3E" + std::string(100, 'x');
    const auto reply = RawClient::exchange(
        port, post(body, "Content-Type: Application/X-WWW-Form-Urlencoded ; charset=UTF-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n"));
    EXPECT_EQ(reply.status, 200);
    const std::string shown = "&lt;b&gt;" + std::string(61, 'x');
    EXPECT_NE(reply.body.find("</p><p>Apple: " + shown + "</p>"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(std::string(62, 'x')), std::string::npos);
    ASSERT_TRUE(result().has_value());
}

// Escaping happens after decoding, so encoded angle brackets and quotes reach the page as
// entities, never as markup.
TEST_F(LoopbackReturnTest, AScriptInTheErrorIsShownAsText) {
    startServer();
    const std::string body = stateField() + "&error=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E";
    const auto reply = RawClient::exchange(port, post(body, formHeaders(body.size())));
    EXPECT_NE(reply.body.find("Apple: &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
}

// The cut counts whole user-perceived characters, not bytes or code points, so no two-code-point
// pair is split.
TEST_F(LoopbackReturnTest, TheErrorIsCutAtUserPerceivedCharacters) {
    startServer();
    // 70 flags, each two code points: the page shows 64 whole flags.
    std::string flags;
    for (int i = 0; i < 70; ++i) flags += "%F0%9F%87%AF%F0%9F%87%B5";
    const std::string body = stateField() + "&error=" + flags;
    const auto reply = RawClient::exchange(port, post(body, formHeaders(body.size())));
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
    EXPECT_NE(reply.body.find("Apple: " + expected + "</p>"), std::string::npos);
}

// The state must match exactly. The right path with a different port, a missing state, or a wrong
// state in a form body each give 404, and the server still accepts the right request afterwards.
TEST_F(LoopbackReturnTest, WrongOrMissingStateIs404AndTheServerKeepsWaiting) {
    startServer();
    EXPECT_EQ(RawClient::exchange(port, get("state=" + server->path() + ".1&id_token=t")).status, 404);
    EXPECT_EQ(RawClient::exchange(port, get("id_token=t")).status, 404);
    const std::string wrongBody = "state=x&id_token=t";
    EXPECT_EQ(RawClient::exchange(port, post(wrongBody, formHeaders(wrongBody.size()))).status, 404);
    EXPECT_TRUE(stillWaiting());

    EXPECT_EQ(RawClient::exchange(port, get(stateField() + "&id_token=t")).status, 200);
    EXPECT_EQ(result()->at("id_token"), "t");
}

TEST_F(LoopbackReturnTest, BadRequestLinesArePagesOf404) {
    startServer();
    const auto p = "/" + server->path() + "?" + stateField();
    // Any departure from the expected request line gives 404. The cases are another path, extra
    // characters after the path, PUT, a lowercase method, a doubled or trailing space, no version,
    // a version other than HTTP/1.1, and an empty line.
    const std::vector<std::string> requests = {
        "GET /elsewhere?" + stateField() + " HTTP/1.1\r\n\r\n",
        "GET /" + server->path() + "x?" + stateField() + " HTTP/1.1\r\n\r\n",
        "GET /" + server->path() + "/?" + stateField() + " HTTP/1.1\r\n\r\n",
        "PUT " + p + " HTTP/1.1\r\n\r\n",
        "get " + p + " HTTP/1.1\r\n\r\n",
        "GET  " + p + " HTTP/1.1\r\n\r\n",
        "GET " + p + " HTTP/1.1 \r\n\r\n",
        "GET " + p + "\r\n\r\n",
        "GET " + p + " FTP/1.0\r\n\r\n",
        "\r\n\r\n",
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        const auto reply = RawClient::exchange(port, request);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.raw.substr(0, reply.raw.find("\r\n")), "HTTP/1.1 404 Not Found");
        EXPECT_NE(reply.body.find("<p>Not found.</p>"), std::string::npos);
    }
    EXPECT_TRUE(stillWaiting());
}

TEST_F(LoopbackReturnTest, PostHeadersThatFailTheRulesAre400) {
    startServer();
    const std::string body = stateField() + "&id_token=t";
    const auto length = std::to_string(body.size());
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The cases are a Content-Length that is missing, empty, above 16384, signed, holding an inner
    // space, or too large for an integer, and a Content-Type that is missing or not the form type.
    // Each gives 400 and leaves the wait running.
    const std::vector<std::string> headerSets = {
        form,                                                     // no length
        form + "Content-Length: \r\n",                            // empty length
        form + "Content-Length: 16385\r\n",                       // too long
        form + "Content-Length: +" + length + "\r\n",             // sign
        form + "Content-Length: 1 0\r\n",                         // inner space
        form + "Content-Length: 99999999999999999999999999\r\n",  // too large for an integer
        "Content-Length: " + length + "\r\n",                     // no type
        "Content-Type: text/plain\r\nContent-Length: " + length + "\r\n",
        "Content-Type: ,application/x-www-form-urlencoded\r\nContent-Length: " + length + "\r\n",
        "",  // no header at all
    };
    for (const auto& headers : headerSets) {
        SCOPED_TRACE(headers);
        const auto reply = RawClient::exchange(port, post(body, headers));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.raw.substr(0, reply.raw.find("\r\n")), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(reply.body.find("<p>Bad request.</p>"), std::string::npos);
    }
    EXPECT_TRUE(stillWaiting());
}

TEST_F(LoopbackReturnTest, HeaderNamesAndValuesAreTrimmedAndTheLastOneWins) {
    startServer();
    const std::string body = stateField();
    // Header names match regardless of case, padding around names and values is trimmed, and a
    // repeated header keeps its last value, so length 1 and text/plain are both overridden. A line
    // without a colon is skipped.
    const std::string headers = "content-length: 1\r\n\tCONTENT-LENGTH :\xC2\xA0" + std::to_string(body.size()) +
                                " \r\nContent-Type:text/plain\r\ncontent-type:\tapplication/x-www-form-urlencoded\r\n"
                                "no colon line\r\n";
    EXPECT_EQ(RawClient::exchange(port, post(body, headers)).status, 200);
}

TEST_F(LoopbackReturnTest, EmptyPiecesOfTheContentTypeAreDropped) {
    startServer();
    const std::string body = stateField();
    // Empty pieces between semicolons are skipped, so the form type is still recognised after
    // them.
    const std::string headers = "Content-Type: ;;application/x-www-form-urlencoded;;charset=utf-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n";
    EXPECT_EQ(RawClient::exchange(port, post(body, headers)).status, 200);
}

// 16384 is the largest allowed length. A body of exactly that size is read whole, so the pad field
// keeps every byte.
TEST_F(LoopbackReturnTest, ABodyOfTheLargestLengthIsRead) {
    startServer();
    std::string body = stateField() + "&id_token=t&pad=";
    body += std::string(16384 - body.size(), 'p');
    ASSERT_EQ(body.size(), 16384u);
    EXPECT_EQ(RawClient::exchange(port, post(body, formHeaders(body.size()))).status, 200);
    EXPECT_EQ(result()->at("pad").size(), 16384u - (stateField() + "&id_token=t&pad=").size());
}

// The head and body arrive in three sends. Exactly Content-Length bytes are read, so the trailing
// extra field never appears.
TEST_F(LoopbackReturnTest, ABodyInSeveralPiecesIsReadToItsLengthAndNoFurther) {
    startServer();
    const std::string body = stateField() + "&id_token=tok";
    RawClient client(port);
    ASSERT_TRUE(client.send(post("", formHeaders(body.size()))));
    ASSERT_TRUE(client.send(body.substr(0, 10)));
    ASSERT_TRUE(client.send(body.substr(10) + "&extra=ignored"));
    const auto reply = client.readToEnd();
    EXPECT_EQ(reply.status, 200);
    const auto fields = result();
    EXPECT_EQ(fields->at("id_token"), "tok");
    EXPECT_EQ(fields->count("extra"), 0u);
}

// Reads arrive in chunks and the head's end is looked for after each one. Once the buffer passes
// 8192 bytes without an end, the answer is 404, so 9000 bytes with no end at all are refused.
TEST_F(LoopbackReturnTest, AHeadWithoutItsEndPast8192BytesIs404) {
    startServer();
    const auto reply = RawClient::exchange(port, std::string(9000, 'a'));
    EXPECT_EQ(reply.status, 404);
    // A longer head whose end comes only after 12288 bytes is refused before its end is seen.
    const auto longer = RawClient::exchange(port, get(stateField() + "&x=" + std::string(13000, 'x')));
    EXPECT_EQ(longer.status, 404);
    EXPECT_TRUE(stillWaiting());
}

TEST_F(LoopbackReturnTest, AHeadWhoseEndArrivesInTheChunkCrossing8192BytesIsRead) {
    startServer();
    // 9000 bytes: read as 4096 + 4096 (not yet over 8192) + the rest, which holds the end.
    auto request = get(stateField() + "&id_token=t");
    // The padding is sized to make the request exactly 9000 bytes: 9 covers "X-Pad: " and its
    // CRLF. Inserting before the final CRLF keeps the blank line last.
    request.insert(request.size() - 2, "X-Pad: " + std::string(9000 - request.size() - 9, 'p') + "\r\n");
    ASSERT_EQ(request.size(), 9000u);
    EXPECT_EQ(RawClient::exchange(port, request).status, 200);
}

TEST_F(LoopbackReturnTest, AClientThatSendsNothingIsDroppedAtTheDeadlineWithoutAnAnswer) {
    // With a 100 ms deadline, three clients are each closed with nothing written: one that sends
    // nothing, one whose head never ends, and one whose body falls short of its stated length.
    startServer(LoopbackReturn::Timing{100ms});
    RawClient silent(port);
    EXPECT_EQ(silent.readToEnd().raw, "");
    RawClient partial(port);
    partial.send("GET /" + server->path() + "?" + stateField());
    EXPECT_EQ(partial.readToEnd().raw, "");
    RawClient shortBody(port);
    shortBody.send(post("state=", formHeaders(100)));
    EXPECT_EQ(shortBody.readToEnd().raw, "");
    EXPECT_TRUE(stillWaiting());
}

// A client that shuts its sending side before its body is complete gets no answer and does not end
// the wait, and a proper request is still accepted afterwards.
TEST_F(LoopbackReturnTest, AClientThatClosesEarlyGetsNoAnswerAndChangesNothing) {
    startServer();
    {
        RawClient client(port);
        client.send(post("state=", formHeaders(100)));
        client.shutdownSend();
        EXPECT_EQ(client.readToEnd().raw, "");
    }
    EXPECT_TRUE(stillWaiting());
    EXPECT_EQ(RawClient::exchange(port, get(stateField())).status, 200);
}

// Only the first accepted request counts. The listener then closes, so new connections are
// refused, and a later wait returns the stored fields at once.
TEST_F(LoopbackReturnTest, AfterTheAcceptedRequestTheServerIsClosedAndWaitGivesTheFirstFields) {
    startServer();
    EXPECT_EQ(RawClient::exchange(port, get(stateField() + "&id_token=first")).status, 200);
    EXPECT_EQ(result()->at("id_token"), "first");
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(port); }));
    const auto again = testsupport::await(ctx, waitOn(server, 60s));
    EXPECT_EQ(again->at("id_token"), "first");
}

// A 50 ms wait timeout ends the wait with none and also closes the listener.
TEST_F(LoopbackReturnTest, AWaitThatTimesOutGivesNoneAndClosesTheListener) {
    startServer({}, 50ms);
    EXPECT_FALSE(result().has_value());
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(port); }));
}

// complete(nullopt) ends the wait with none, closes connections already admitted, and closes the
// listener. A later complete with fields does not replace that outcome.
TEST_F(LoopbackReturnTest, CompletionByTheOwnerEndsTheWaitWithNone) {
    startServer();
    RawClient idle(port);  // an admitted connection is closed too
    server->complete(std::nullopt);
    EXPECT_FALSE(result().has_value());
    EXPECT_EQ(idle.readToEnd().raw, "");
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(port); }));
    server->complete(Fields{{"state", "late"}});
    EXPECT_FALSE(testsupport::await(ctx, waitOn(server, 60s)).has_value());
}

// Cancelling the spawned task ends the wait with none and closes the listener.
TEST_F(LoopbackReturnTest, CancellingTheWaitingTaskEndsTheServer) {
    startServer();
    waiting.cancel();
    EXPECT_FALSE(result().has_value());
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return RawClient::refused(port); }));
}

// Once completed, a server cannot be started: start throws signin_failed.
TEST(LoopbackReturnStart, StartingACompletedServerFails) {
    // The network thread outlives the test's context, whose pending work may still hold servers.
    runtime::IoThread io;
    asio::io_context ctx;
    auto server = LoopbackReturn::make(io.executor());
    server->complete(std::nullopt);
    try {
        testsupport::await(ctx, server->start());
        FAIL() << "started";
    } catch (const vellicor::VellicorError& e) {
        EXPECT_EQ(e, vellicor::VellicorError("signin_failed"));
    }
}

TEST(LoopbackReturnParse, FormTextRules) {
    struct Case {
        const char* text;
        Fields fields;
    };
    // Pieces split on &, empty pieces are skipped, and the first = separates name from value, with
    // a missing = giving an empty value. A repeated name keeps its last value, + becomes a space,
    // and names are decoded too. When an escape is malformed, or the decoded bytes are not valid
    // UTF-8, the escapes stay as typed (both of them in the %C3%28 case) while + still becomes a
    // space.
    const std::vector<Case> cases = {
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=v", {{"", "v"}}},
        {"n=a+b%20c", {{"n", "a b c"}}},
        {"n=%E3%81%82", {{"n", "\xE3\x81\x82"}}},
        {"n=%2B", {{"n", "+"}}},
        {"n=100%+a", {{"n", "100% a"}}},
        {"n=%zz+x", {{"n", "%zz x"}}},
        {"n=%4", {{"n", "%4"}}},
        {"n=%FF+x", {{"n", "%FF x"}}},
        {"n=%C3%28", {{"n", "%C3%28"}}},
        {"na%6De=v", {{"name", "v"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LoopbackReturn::parse(c.text), c.fields);
    }
}

// Only identical whole strings compare equal, so a differing length or a differing first character
// both fail.
TEST(LoopbackReturnParse, SameComparesWholeTexts) {
    EXPECT_TRUE(LoopbackReturn::same("", ""));
    EXPECT_TRUE(LoopbackReturn::same("/abc", "/abc"));
    EXPECT_FALSE(LoopbackReturn::same("/abc", "/abd"));
    EXPECT_FALSE(LoopbackReturn::same("/abc", "/abcd"));
    EXPECT_FALSE(LoopbackReturn::same("xbc", "abc"));
}

// Each of & < > " ' becomes an entity in a single pass, so an entity already in the text is
// escaped again.
TEST(LoopbackReturnParse, HtmlEscapesTheFiveCharacters) {
    EXPECT_EQ(LoopbackReturn::html("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(LoopbackReturn::html("&lt;"), "&amp;lt;");
}

}  // namespace
