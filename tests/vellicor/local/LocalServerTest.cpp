/*
 * Tests LocalServer, which listens on a TCP port for the pairing exchange. A reader connects to a
 * listed address, sends a sealed open, receives the sealed hello and sends a sealed reply; the
 * issuing side then answers taken over the same channel. The fixture runs the server on a separate
 * pairing I/O thread, while the test drives both sides from its own io_context through awaitable
 * helpers. The first valid reply is delivered once through firstDelivery and closes the listener.
 * An end caused by the lifetime, by finish or by a listen failure is stored and reported once,
 * after which callers get "request_gone". Return links reach the same delivery through claimReturn
 * and answerReturn.
 */
#include "vellicor/local/LocalServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <typeinfo>

#include "runtime/Cancelled.h"
#include "runtime/IoThread.h"
#include "runtime/Task.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalTaken.h"
#include "vellicor/local/PairingDrivers.h"

namespace vellicor {
namespace {

using runtime::Awaitable;
using testing::await;
using ChannelPtr = std::shared_ptr<LocalChannel>;
using ServerPtr = std::shared_ptr<LocalServer>;
using namespace std::chrono_literals;

// The request id that every seal in these tests is bound to; it goes with the server's key and
// hello.
const std::string kId = "AAECAwQFBgcICQoLDA0ODw";
const Bytes kKey(16, 0x24);
const LocalHello kHello{1, "head.body.sig", std::nullopt, std::nullopt};

using testing::codeOf;
using testing::errorCode;

// ---- the reading side, as the parent device runs it ----

Awaitable<void> sendSealed(ChannelPtr channel, Bytes plaintext, std::string id, std::string direction) {
    // Produces a full frame, length header plus body, under the given id and direction.
    const Bytes frame = LocalSeal::seal(plaintext, kKey, id, direction);
    co_await channel->send(frame);
}

// Sends bytes without sealing them, for headers and frames the server must refuse.
Awaitable<void> sendRaw(ChannelPtr channel, Bytes bytes) { co_await channel->send(bytes); }

// The reader's first two steps: send a sealed open, then read the hello frame and open it in the
// hello direction.
Awaitable<LocalHello> openAndHello(ChannelPtr channel) {
    co_await sendSealed(channel, LocalOpen{}.encode(), kId, std::string(LocalSeal::kOpen));
    const Bytes body = co_await channel->readFrame();
    co_return *LocalHello::decode(LocalSeal::openBody(body, kKey, kId, LocalSeal::kHello));
}

// Reads the next frame and opens it as a taken message.
Awaitable<LocalTaken> readTaken(ChannelPtr channel) {
    const Bytes body = co_await channel->readFrame();
    co_return *LocalTaken::decode(LocalSeal::openBody(body, kKey, kId, LocalSeal::kTaken));
}

// True when the server ends the connection without sending anything more.
Awaitable<bool> closedByServer(ChannelPtr channel) {
    // Receiving a frame, or any error other than "connection_closed", leaves this false.
    bool closed = false;
    try {
        co_await channel->readFrame();
    } catch (const VellicorError& e) {
        closed = e.code() == "connection_closed";
    }
    co_return closed;
}

// Gives an empty optional when nothing arrives within the limit, instead of throwing.
Awaitable<std::optional<Bytes>> readWithin(ChannelPtr channel, std::chrono::nanoseconds limit) {
    co_return co_await channel->readFrame(limit);
}

// ---- the issuing side ----

Awaitable<LocalServer::Started> startServer(ServerPtr server, std::vector<std::string> addresses,
                                            std::chrono::nanoseconds lifetime) {
    // Resolves to the chosen port and the list of addresses the server reports as bound.
    co_return co_await server->start(std::move(addresses), lifetime);
}

Awaitable<LocalDelivery> firstDelivery(ServerPtr server) { co_return co_await server->firstDelivery(); }

Awaitable<void> answerTaken(ChannelPtr channel) {
    co_await sendSealed(channel, LocalTaken{}.encode(), kId, std::string(LocalSeal::kTaken));
}

Awaitable<void> nothing() { co_return; }

// A reply bound to kId with a proof, of the kind the server accepts.
LocalReply validReply() { return LocalReply(kId, "none", "proof.token.x", std::nullopt); }

class LocalServerTest : public ::testing::Test {
protected:
    // The pairing thread goes on after a test: everything the test opened is closed here, and
    // the test's context is run until nothing the test started is still under way there, so no
    // result, close hook or hand-over lands on this fixture or its context once they are gone.
    void TearDown() override {
        // Finished without notification, so TearDown does not change the closes count the tests
        // check.
        for (const auto& server : servers) server->finish(VellicorError("request_gone"), false);
        for (const auto& channel : channels) channel->cancel();
        // settle runs ctx until the test's work is no longer under way there or on the pairing
        // executor; false means something was still running.
        EXPECT_TRUE(testing::settle(ctx, pairing.executor())) << "work of the test was still under way at its end";
    }

    // Each server counts its close notifications in closes and is kept so TearDown can finish it.
    ServerPtr makeServer(std::chrono::nanoseconds openWait = 5s,
                         LocalServer::Listen listen = LocalServer::listenEverywhere) {
        // listen defaults to listenEverywhere; one test passes a replacement that throws, to
        // simulate listen failures.
        auto server = LocalServer::create(kId, kKey, kHello, openWait, pairing.executor(), std::move(listen));
        server->setOnClose([this] { ++closes; });
        servers.push_back(server);
        return server;
    }

    std::uint16_t start(const ServerPtr& server, std::vector<std::string> addresses = {"127.0.0.1"},
                        std::chrono::nanoseconds lifetime = 600s) {
        // Runs the start on ctx and keeps only the port.
        return await(ctx, startServer(server, std::move(addresses), lifetime)).port;
    }

    Awaitable<ChannelPtr> connectTo(std::string host, std::uint16_t port) {
        // The connect runs on the pairing executor with a 5-second limit.
        return LocalChannel::connect(pairing.executor(), std::move(host), port, 5s);
    }

    ChannelPtr connect(std::uint16_t port, std::string host = "127.0.0.1") {
        // Recorded so TearDown can cancel the channel.
        auto channel = await(ctx, connectTo(std::move(host), port));
        channels.push_back(channel);
        return channel;
    }

    // A reader that runs open and hello and then sends `reply`.
    ChannelPtr replyingReader(std::uint16_t port, const LocalReply& reply) {
        auto reader = connect(port);
        EXPECT_EQ(await(ctx, openAndHello(reader)), kHello);
        await(ctx, sendSealed(reader, reply.encode(), kId, std::string(LocalSeal::kReply)));
        return reader;
    }

    std::optional<std::string> endedOf(const ServerPtr& server) {
        // Reads the stored end error through the server's own accessor; the result is none while
        // the server has not ended.
        return server->withEnded([](const std::optional<VellicorError>& e) -> std::optional<std::string> {
            if (!e) return std::nullopt;
            return e->code();
        });
    }

    // True once a connect to the port is refused.
    bool stopsListening(std::uint16_t port) {
        // A refused connect comes back as "unreachable_same_wifi". runUntil keeps trying, because
        // the listener closes on the pairing thread some time after the triggering call.
        return runUntil([&] { return codeOf(ctx, connectTo("127.0.0.1", port)) == "unreachable_same_wifi"; });
    }

    // Runs the test's context until `done` holds; false if it never does.
    bool runUntil(const std::function<bool()>& done) { return testsupport::runUntil(ctx, done); }

    asio::io_context ctx;
    runtime::IoThread pairing;  // the pairing I/O thread, gone before `ctx`
    // Atomic because the close hook runs on the pairing thread while the test reads the count on
    // its own thread.
    std::atomic<int> closes{0};
    std::vector<ServerPtr> servers;
    std::vector<ChannelPtr> channels;
};

TEST_F(LocalServerTest, OpenHelloReplyAndTakenOverLoopback) {
    auto server = makeServer();
    const auto started = await(ctx, startServer(server, {"127.0.0.1", "fd00::1"}, 600s));
    EXPECT_NE(started.port, 0);
    // bound echoes both listed addresses in the order given.
    EXPECT_EQ(started.bound, (std::vector<std::string>{"127.0.0.1", "fd00::1"}));

    auto reader = replyingReader(started.port, validReply());
    const auto delivery = await(ctx, firstDelivery(server));
    // connection() is set when the reply came over a channel; returned() serves return links.
    const auto* connection = delivery.connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->reply, validReply());

    // The taken answer goes out over the delivered channel, which the test now holds.
    await(ctx, answerTaken(connection->channel));
    EXPECT_TRUE(await(ctx, readTaken(reader)).taken);
    // Cancelling the delivered channel ends the connection, and the reader sees
    // "connection_closed".
    connection->channel->cancel();
    EXPECT_TRUE(await(ctx, closedByServer(reader)));

    // Delivered: the server no longer listens.
    EXPECT_TRUE(stopsListening(started.port));
    // A delivery closes the server without a close notification.
    EXPECT_EQ(closes, 0);
}

TEST_F(LocalServerTest, AdmitsOverIPv6WhenTheAddressIsListed) {
    auto server = makeServer();
    const auto port = start(server, {"::1"});
    ChannelPtr reader;
    try {
        // connect throws a VellicorError when the IPv6 loopback cannot be reached, and the test is
        // then skipped instead of failed.
        reader = connect(port, "::1");
    } catch (const VellicorError&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(await(ctx, openAndHello(reader)), kHello);
}

TEST_F(LocalServerTest, ConnectionsArrivingAtUnlistedAddressesAreRefusedWithoutAFrame) {
    auto server = makeServer();
    const auto port = start(server, {"127.0.0.1"});
    // All of 127/8 is this machine, but only 127.0.0.1 is in the QR.
    auto stranger = connect(port, "127.0.0.2");
    // The open is sent anyway, and the server closes without sending a hello.
    await(ctx, sendSealed(stranger, LocalOpen{}.encode(), kId, std::string(LocalSeal::kOpen)));
    EXPECT_TRUE(await(ctx, closedByServer(stranger)));

    auto other = makeServer();
    // The listed address is not the one the connection arrives at, so even a loopback connection
    // is closed without a frame.
    const auto otherPort = start(other, {"192.168.77.1"});
    auto loopback = connect(otherPort);
    EXPECT_TRUE(await(ctx, closedByServer(loopback)));

    // The listed address still works.
    auto reader = connect(port);
    EXPECT_EQ(await(ctx, openAndHello(reader)), kHello);
}

TEST_F(LocalServerTest, HostNamesInTheListAdmitNobody) {
    auto server = makeServer();
    // Host names never match a connection's address, so even a loopback connection is turned away.
    const auto port = start(server, {"localhost", "mac.local"});
    auto reader = connect(port);
    EXPECT_TRUE(await(ctx, closedByServer(reader)));
}

TEST_F(LocalServerTest, EmptyAddressListFailsWithoutEndingTheServer) {
    auto server = makeServer();
    // An empty list throws before anything listens, stores no end, and leaves the server able to
    // start again.
    EXPECT_EQ(codeOf(ctx, startServer(server, {}, 600s)), "unreachable_same_wifi");
    EXPECT_EQ(endedOf(server), std::nullopt);
    EXPECT_NE(start(server), 0);
}

TEST_F(LocalServerTest, NinthConcurrentReaderIsRefusedUntilASlotFrees) {
    // A long open wait keeps the silent readers from being cut while the slots are filled.
    auto server = makeServer(/*openWait=*/60s);
    const auto port = start(server);
    std::vector<ChannelPtr> readers;
    // kMaxChannels connections take every slot, so the next one is closed straight away.
    for (std::size_t i = 0; i < LocalServer::kMaxChannels; ++i) readers.push_back(connect(port));
    auto ninth = connect(port);
    EXPECT_TRUE(await(ctx, closedByServer(ninth)));

    // One of the eight misbehaves and is dropped; its place is free again.
    await(ctx, sendRaw(readers.front(), Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(await(ctx, closedByServer(readers.front())));
    auto tenth = connect(port);
    // The freed slot takes a new reader, which completes open and hello.
    EXPECT_EQ(await(ctx, openAndHello(tenth)), kHello);
}

TEST_F(LocalServerTest, SilentReaderIsCutAfterOpenWait) {
    auto server = makeServer(/*openWait=*/200ms);
    const auto port = start(server);
    auto silent = connect(port);
    // Connecting without sending an open gets the connection closed once the 200 ms open wait runs
    // out.
    EXPECT_TRUE(await(ctx, closedByServer(silent)));
}

TEST_F(LocalServerTest, ReaderThatOpenedMayStaySilentPastOpenWait) {
    auto server = makeServer(/*openWait=*/100ms);
    const auto port = start(server);
    auto reader = connect(port);
    EXPECT_EQ(await(ctx, openAndHello(reader)), kHello);
    // Five open-waits later the connection is still there: our own read simply runs out.
    EXPECT_EQ(await(ctx, readWithin(reader, 500ms)), std::nullopt);
}

TEST_F(LocalServerTest, OversizedHeaderDropsOnlyThatConnection) {
    auto server = makeServer();
    const auto port = start(server);
    auto bad = connect(port);
    // A header announcing 16385 bytes, one over the limit.
    await(ctx, sendRaw(bad, Bytes{0x00, 0x00, 0x40, 0x01}));
    EXPECT_TRUE(await(ctx, closedByServer(bad)));

    // The server still listens and delivers a later valid reply.
    auto reader = replyingReader(port, validReply());
    EXPECT_EQ(await(ctx, firstDelivery(server)).connection()->reply, validReply());
}

TEST_F(LocalServerTest, BadOpensAndRepliesAreDroppedSilently) {
    auto server = makeServer();
    const auto port = start(server);

    // Each of the following is closed without a frame: an open with version 2, an open sealed in
    // the reply direction, a reply naming another id, a reply with version 2, and a reply sealed
    // under another id.
    auto wrongVersion = connect(port);
    await(ctx, sendSealed(wrongVersion, bytesOf(R"({"v":2})"), kId, std::string(LocalSeal::kOpen)));
    EXPECT_TRUE(await(ctx, closedByServer(wrongVersion)));

    auto wrongDirection = connect(port);
    await(ctx, sendSealed(wrongDirection, LocalOpen{}.encode(), kId, std::string(LocalSeal::kReply)));
    EXPECT_TRUE(await(ctx, closedByServer(wrongDirection)));

    LocalReply otherId = validReply();
    otherId.id = "BBBBBBBBBBBBBBBBBBBBBA";
    auto a = replyingReader(port, otherId);
    EXPECT_TRUE(await(ctx, closedByServer(a)));

    LocalReply version2 = validReply();
    version2.v = 2;
    auto b = replyingReader(port, version2);
    EXPECT_TRUE(await(ctx, closedByServer(b)));

    auto sealedForAnother = connect(port);
    EXPECT_EQ(await(ctx, openAndHello(sealedForAnother)), kHello);
    await(ctx, sendSealed(sealedForAnother, validReply().encode(), "BBBBBBBBBBBBBBBBBBBBBA",
                          std::string(LocalSeal::kReply)));
    EXPECT_TRUE(await(ctx, closedByServer(sealedForAnother)));

    // Still listening, and a proper reply is delivered.
    auto reader = replyingReader(port, validReply());
    EXPECT_EQ(await(ctx, firstDelivery(server)).connection()->reply, validReply());
}

TEST_F(LocalServerTest, FirstValidReplyWinsAndTheOthersAreClosed) {
    auto server = makeServer();
    const auto port = start(server);
    auto first = connect(port);
    auto second = connect(port);
    EXPECT_EQ(await(ctx, openAndHello(first)), kHello);
    EXPECT_EQ(await(ctx, openAndHello(second)), kHello);

    await(ctx, sendSealed(first, validReply().encode(), kId, std::string(LocalSeal::kReply)));
    const auto delivery = await(ctx, firstDelivery(server));
    EXPECT_EQ(delivery.connection()->reply, validReply());
    // Once the first reply is delivered, the other connection that had already opened is closed.
    EXPECT_TRUE(await(ctx, closedByServer(second)));
}

TEST_F(LocalServerTest, BeforeDeliverRunsBeforeTheReplyIsHandedOver) {
    auto server = makeServer();
    auto ran = std::make_shared<bool>(false);
    // The hook returns an awaitable that the server awaits before handing the reply over; here it
    // completes at once.
    server->setBeforeDeliver([ran]() {
        *ran = true;
        return nothing();
    });
    const auto port = start(server);
    auto reader = replyingReader(port, validReply());
    await(ctx, firstDelivery(server));
    EXPECT_TRUE(*ran);
}

TEST_F(LocalServerTest, OnlyOneCallerEverReceivesTheResult) {
    auto server = makeServer();
    const auto port = start(server);
    auto waiting = runtime::Task<LocalDelivery>::spawn(ctx.get_executor(), firstDelivery(server));
    // pollReady runs ctx until the spawned waiter is parked inside firstDelivery.
    testing::pollReady(ctx);
    // While one waiter is pending, a second call fails at once instead of queuing behind it.
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");  // a second waiter, at once

    auto reader = replyingReader(port, validReply());
    EXPECT_EQ(await(ctx, waiting.value()).connection()->reply, validReply());
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");  // already claimed
}

TEST_F(LocalServerTest, StoredDeliveryIsHandedToALaterCaller) {
    auto server = makeServer();
    const auto port = start(server);
    auto reader = replyingReader(port, validReply());
    // The reader's exchange is done; the server may deliver before anyone waits.
    auto delivery = await(ctx, firstDelivery(server));
    EXPECT_EQ(delivery.connection()->reply, validReply());
    // After a delivery, finish only records the end error; it sends no notification, because the
    // delivery already closed the server.
    server->finish(VellicorError("request_gone"), true);
    EXPECT_EQ(endedOf(server), "request_gone");
    EXPECT_EQ(closes, 0);  // already closed by the delivery: no notification
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");
}

// A reply handed over that nobody has come for: the end of the server is still told, once, so
// that the owner can let go of the request; the reply is still handed to a later caller.
TEST_F(LocalServerTest, AnEndWhileTheDeliveryIsUnclaimedIsStillNotified) {
    auto server = makeServer();
    const auto port = start(server);
    auto reader = replyingReader(port, validReply());
    // With nobody waiting, the closed listener is the only sign that the reply was handed over.
    ASSERT_TRUE(stopsListening(port));  // the reply was handed over
    server->finish(VellicorError("request_expired"), true);
    EXPECT_EQ(closes, 1);
    // A second finish changes neither the stored error nor the notification count.
    server->finish(VellicorError("request_gone"), true);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(endedOf(server), "request_expired");
    // The reply is still there to claim after the end.
    EXPECT_EQ(await(ctx, firstDelivery(server)).connection()->reply, validReply());
}

TEST_F(LocalServerTest, CancelledWaiterLeavesTheResultForTheNext) {
    auto server = makeServer();
    const auto port = start(server);
    auto waiting = runtime::Task<LocalDelivery>::spawn(ctx.get_executor(), firstDelivery(server));
    testing::pollReady(ctx);
    // Cancelling throws "cancelled" to that waiter but does not claim the result.
    waiting.cancel();
    EXPECT_EQ(codeOf(ctx, waiting.value()), "cancelled");

    auto reader = replyingReader(port, validReply());
    EXPECT_EQ(await(ctx, firstDelivery(server)).connection()->reply, validReply());
}

TEST_F(LocalServerTest, LifetimeEndsTheServerWithNotification) {
    auto server = makeServer();
    const auto port = await(ctx, startServer(server, {"127.0.0.1"}, 200ms)).port;
    auto reader = connect(port);
    EXPECT_EQ(await(ctx, openAndHello(reader)), kHello);

    // The waiter receives the lifetime's end error.
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_expired");
    // The hook runs on the server's side and may follow the waiter's wake-up.
    EXPECT_TRUE(runUntil([&] { return closes == 1; }));
    EXPECT_EQ(endedOf(server), "request_expired");
    EXPECT_TRUE(await(ctx, closedByServer(reader)));
    // Once the end has been reported, further calls get "request_gone".
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");
    EXPECT_TRUE(stopsListening(port));
}

// A reader who connects as soon as the end is reported finds nothing listening, even while the
// server's own thread is still busy and has not come round to closing the listener's socket.
TEST_F(LocalServerTest, TheListenerRefusesConnectionsBeforeTheEndIsReported) {
    auto server = makeServer();
    const auto port = start(server);
    auto release = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::promise<void>>();
    // Occupies the pairing thread until it is released, so nothing the server posts there can run
    // in the meantime.
    asio::post(pairing.executor(), [release, held] {
        held->set_value();
        release->get_future().wait();
    });
    // Waits until the blocking job is actually running.
    held->get_future().wait();

    // finish is called from the test thread, and the listener must already refuse connections by
    // the time it returns.
    server->finish(VellicorError("request_expired"), true);
    EXPECT_EQ(closes, 1);
    asio::io_context elsewhere;
    // A plain socket on another context connects synchronously. The pairing thread is still
    // blocked, so a refusal shows the listener was closed on this thread.
    asio::ip::tcp::socket late(elsewhere);
    boost::system::error_code ec;
    late.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Released before the check so the pairing thread can go on and TearDown can settle it.
    release->set_value();
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(LocalServerTest, ExpiryWithNobodyWaitingIsReportedOnceThenGone) {
    auto server = makeServer();
    // The lifetime runs out with nobody waiting.
    await(ctx, startServer(server, {"127.0.0.1"}, 50ms));
    // The next waiter gets the stored end error, whenever it comes.
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_expired");
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");
}

TEST_F(LocalServerTest, FinishWakesTheWaiterAndNotifiesOnlyWhenAsked) {
    auto server = makeServer();
    start(server);
    auto waiting = runtime::Task<LocalDelivery>::spawn(ctx.get_executor(), firstDelivery(server));
    testing::pollReady(ctx);
    // Without notification, finish still wakes the waiter with the error.
    server->finish(VellicorError("request_gone"), false);
    EXPECT_EQ(codeOf(ctx, waiting.value()), "request_gone");
    EXPECT_EQ(closes, 0);
    // The first end stays; a later finish changes nothing, even when it asks for notification.
    server->finish(VellicorError("request_expired"), true);
    EXPECT_EQ(endedOf(server), "request_gone");
    EXPECT_EQ(closes, 0);

    auto notified = makeServer();
    // A server that was never started still notifies when finish asks it to.
    notified->finish(VellicorError("request_gone"), true);
    EXPECT_EQ(closes, 1);
}

TEST_F(LocalServerTest, ListenFailureEndsTheServerUnnotifiedAndIsThrown) {
    // Permission refusals map to "local_network_denied" and other listen errors to
    // "unreachable_same_wifi". The stored end is "unreachable_same_wifi" in every case.
    const std::vector<std::pair<boost::system::errc::errc_t, std::string>> cases = {
        {boost::system::errc::permission_denied, "local_network_denied"},
        {boost::system::errc::operation_not_permitted, "local_network_denied"},
        {boost::system::errc::address_in_use, "unreachable_same_wifi"},
        {boost::system::errc::too_many_files_open, "unreachable_same_wifi"},
    };
    for (const auto& [refusal, code] : cases) {
        const auto error = boost::system::errc::make_error_code(refusal);
        // The listen hook throws the given system error instead of binding.
        auto server = makeServer(5s, [error](LocalServer::Acceptor&) { throw boost::system::system_error(error); });
        EXPECT_EQ(codeOf(ctx, startServer(server, {"127.0.0.1"}, 600s)), code) << code;
        EXPECT_EQ(endedOf(server), "unreachable_same_wifi");
        EXPECT_EQ(closes, 0);
        // The end is the server's outcome; the request that waits on it learns of it once.
        EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "unreachable_same_wifi");
        EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");
    }
}

TEST_F(LocalServerTest, AHelloThatCannotBeWrittenIsRefusedAtOnce) {
    const LocalHello broken{1, "head.body.\xff", std::nullopt, std::nullopt};
    // create encodes the hello straight away, so unwritable text fails before any server exists.
    EXPECT_EQ(codeOf([&] { LocalServer::create(kId, kKey, broken, 5s, pairing.executor()); }), "bad_request");
}

// ---- return links ----

Bytes sealedReply(const std::string& json, const std::string& id = kId, const Bytes& key = kKey) {
    // A sealed reply body with no frame header, as a return link carries it.
    return LocalSeal::sealBody(bytesOf(json), key, id, LocalSeal::kReply);
}

TEST_F(LocalServerTest, ClaimReturnChecks) {
    // A wrong key, a wrong id or a body too short to open gives "sealed_invalid". An opened body
    // that is not a valid reply gives "request_invalid". A missing, non-text or different id gives
    // "request_gone" instead.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})", kId, Bytes(16, 9)), "sealed_invalid"},
        {sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})", "other"), "sealed_invalid"},
        {Bytes(10, 0), "sealed_invalid"},
        {sealedReply(R"([1])"), "request_invalid"},
        {sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw"})"), "request_invalid"},
        {sealedReply(R"({"v":"1","id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})"), "request_invalid"},
        {sealedReply(R"({"v":2,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})"), "request_invalid"},
        {sealedReply(R"({"v":1,"s":"apple"})"), "request_gone"},
        {sealedReply(R"({"v":1,"s":"apple","id":5})"), "request_gone"},
        {sealedReply(R"({"v":1,"s":"apple","id":"BBBBBBBBBBBBBBBBBBBBBA"})"), "request_gone"},
        {sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none","add":"text"})"), "request_invalid"},
    };
    auto server = makeServer();
    for (const auto& [sealed, code] : cases) {
        EXPECT_EQ(codeOf([&] { server->claimReturn(sealed); }), code) << code;
    }
    // None of these closed the server.
    const auto reply = server->claimReturn(sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none","x":1})"));
    EXPECT_EQ(reply, LocalReply(kId, "none", std::nullopt, std::nullopt));
    // A second claim for the same request is refused.
    EXPECT_EQ(codeOf([&] { server->claimReturn(sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})")); }),
              "request_gone");
}

TEST_F(LocalServerTest, ReturnedResultReachesTheWaiterEvenAfterTheLifetime) {
    auto server = makeServer();
    const auto port = await(ctx, startServer(server, {"127.0.0.1"}, 200ms)).port;
    auto waiting = runtime::Task<LocalDelivery>::spawn(ctx.get_executor(), firstDelivery(server));
    testing::pollReady(ctx);
    // After the claim, the listener is closed to other readers.
    server->claimReturn(sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})"));
    // Claimed: the listener is closed to other readers.
    EXPECT_TRUE(stopsListening(port));

    // Let the lifetime pass: the waiter keeps waiting for the returned result.
    ASSERT_TRUE(runUntil([&] { return endedOf(server) == "request_expired"; }));
    testing::pollReady(ctx);
    // The waiter is neither woken by the expiry nor counted as a close.
    EXPECT_FALSE(waiting.isDone());
    EXPECT_EQ(closes, 0);

    const Add add{"k", KeyholeRole::child, 1, "signer", "s"};
    // answerReturn supplies the outcome the waiter receives through returned().
    server->answerReturn(LocalOutcome{add});
    const auto delivery = await(ctx, waiting.value());
    ASSERT_NE(delivery.returned(), nullptr);
    EXPECT_EQ(delivery.returned()->get(), LocalOutcome{add});
    EXPECT_EQ(codeOf(ctx, firstDelivery(server)), "request_gone");
}

TEST_F(LocalServerTest, ReturnedFailureIsThrownByGet) {
    auto server = makeServer();
    server->claimReturn(sealedReply(R"({"v":1,"id":"AAECAwQFBgcICQoLDA0ODw","s":"none"})"));
    // An exception instead of an outcome is stored and rethrown by get.
    server->answerReturn(std::make_exception_ptr(VellicorError("other_account")));
    // The answer came before anyone waited, so this call receives it directly.
    const auto delivery = await(ctx, firstDelivery(server));
    EXPECT_EQ(codeOf([&] { delivery.returned()->get(); }), "other_account");
}

TEST(LocalServerCanonicalTest, AddressTexts) {
    // canonical maps IPv4-mapped IPv6 to plain IPv4, lowercases and compresses IPv6, and drops any
    // zone suffix. Host names, empty text, incomplete addresses and text with an embedded NUL give
    // none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"::FFFF:C0A8:0114", "192.168.1.20"},
        {"FD12:0:0:0:0:0:0:5", "fd12::5"},
        {"fe80::1%en0", "fe80::1"},
        {"fe80::1%4", "fe80::1"},
        {"10.0.0.1%eth0", "10.0.0.1"},
        {"localhost", std::nullopt},
        {"mac.local", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {std::string("127.0.0.1\0junk", 14), std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LocalServer::canonical(text), expected) << text;

    // The overload that takes an address object also drops a numeric scope id.
    auto scoped = asio::ip::make_address_v6("fe80::1");
    scoped.scope_id(3);
    EXPECT_EQ(LocalServer::canonical(asio::ip::address(scoped)), "fe80::1");
    EXPECT_EQ(LocalServer::canonical(asio::ip::make_address("::ffff:10.1.2.3")), "10.1.2.3");
}

}  // namespace
}  // namespace vellicor
