/*
 * Checks RequestBook's entry states directly, then through the form's keepSignIn. fly moves an
 * open entry to flying, where get no longer sees it. reopen returns it to open, and land removes
 * it. drain hands out every server but clears only open entries. The form rows check that adopting
 * a request's sign-in never leaves a flying entry, and that the request's server ends only when
 * the sign-in was stored or the request was closed.
 */
#include "vellicor/form/RequestBook.h"

#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor::formtest {
namespace {

using State = RequestBook::State;

// The steps share one book and run in order, so each expectation depends on the state the previous
// step left.
TEST(RequestBookTest, EntriesMoveFromOpenToFlyingAndLeave) {
    struct Step {
        const char* what;
        std::function<bool(RequestBook&)> act;  // whether the step found its entry
        bool found;
        State after;
    };
    const std::string id = "request";
    const std::vector<Step> steps = {
        {"add", [&](RequestBook& b) { b.add(id, {}); return true; }, true, State::open},
        {"get sees open", [&](RequestBook& b) { return b.get(id).has_value(); }, true, State::open},
        {"fly", [&](RequestBook& b) { return b.fly(id).has_value(); }, true, State::flying},
        {"get does not see flying", [&](RequestBook& b) { return b.get(id).has_value(); }, false, State::flying},
        {"a second fly finds nothing", [&](RequestBook& b) { return b.fly(id).has_value(); }, false, State::flying},
        {"the close hook leaves flying alone", [&](RequestBook& b) { b.closed(id); return true; }, true,
         State::flying},
        {"reopen after a failure", [&](RequestBook& b) { b.reopen(id); return true; }, true, State::open},
        {"fly again", [&](RequestBook& b) { return b.fly(id).has_value(); }, true, State::flying},
        {"land", [&](RequestBook& b) { b.land(id); return true; }, true, State::none},
        {"reopen of a landed entry does nothing", [&](RequestBook& b) { b.reopen(id); return true; }, true,
         State::none},
    };
    RequestBook book;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.act(book), step.found);
        EXPECT_EQ(book.state(id), step.after);
    }
}

// Entry b is flying when drain runs. Its server is still handed out, but its entry stays, while
// the open entry a is removed.
TEST(RequestBookTest, DrainEmptiesOpenAndHandsOutEveryServer) {
    asio::io_context io;  // outlives the book's servers
    RequestBook book;
    auto server = [&](const char* id) {
        return LocalServer::create(id, Bytes(16, 1), LocalHello{1, "t", {}, {}}, std::chrono::seconds(1),
                                   io.get_executor());
    };
    book.add("a", {"apple", "s", server("a"), nullptr, {}, {}});
    book.add("b", {"apple", "s", server("b"), nullptr, {}, {}});
    book.fly("b");
    const auto servers = book.drain();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]->id(), "a");
    EXPECT_EQ(servers[1]->id(), "b");
    EXPECT_EQ(book.state("a"), State::none);
    EXPECT_EQ(book.state("b"), State::flying) << "flying entries are left to the checks that own them";
}

// A request through the coordinator's operations: what the book holds and how the request ended.
class RequestBookFormTest : public FormFixture {};

Awaitable<void> bookKeepSignIn(std::shared_ptr<LocalRequest> request) { co_await request->keepSignIn(); }
Awaitable<LocalDelivery> bookDelivery(std::shared_ptr<LocalServer> server) {
    co_return co_await server->firstDelivery();
}

TEST_F(RequestBookFormTest, AdoptingARequestsSignInLeavesTheBookClean) {
    struct Row {
        const char* name;
        bool refusingStore;
        bool closeFirst;
        int calls;
        std::string lastCode;  // of the last keepSignIn
        State after;
        bool kept;
        bool serverEnded;
    };
    // A successful adoption ends the server and clears the book, and a repeat finds request_gone.
    // A refusing store leaves the entry open with its server running. A closed request is already
    // gone.
    const std::vector<Row> rows = {
        {"adopted once", false, false, 1, "", State::none, true, true},
        {"adopted twice", false, false, 2, "request_gone", State::none, true, true},
        {"store refuses the sign-in", true, false, 1, "keychain", State::open, false, false},
        {"store refuses, then asked again", true, false, 2, "keychain", State::open, false, false},
        {"closed request", false, true, 1, "request_gone", State::none, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<PassStore> store;
        if (row.refusingStore) store = std::make_shared<RefusingStore>();
        auto& d = device({.store = store});
        auto request = run(makeRequestOf(d.form, "apple"));
        if (row.closeFirst) request->close();
        std::string code;
        for (int i = 0; i < row.calls; ++i) code = codeOf(bookKeepSignIn(request));
        EXPECT_EQ(code, row.lastCode);
        EXPECT_EQ(d.form->book().state(request->id()), row.after);
        // In every row keepSignIn leaves no entry flying, whether it succeeded or failed.
        EXPECT_EQ(d.form->book().flyingCount(), 0u);
        EXPECT_EQ(d.form->keptSignIn().has_value(), row.kept);
        const bool ended = request->server()->withEnded([](const auto& e) { return e.has_value(); });
        EXPECT_EQ(ended, row.serverEnded);
        // A server still running is closed to show close clears the open entry. An ended server
        // answers a delivery wait with request_gone.
        if (!ended) {
            request->close();
            EXPECT_EQ(d.form->book().state(request->id()), State::none);
        } else {
            EXPECT_EQ(codeOf(bookDelivery(request->server())), "request_gone");
        }
    }
}

}  // namespace
}  // namespace vellicor::formtest
