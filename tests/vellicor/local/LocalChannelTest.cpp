#include "vellicor/local/LocalChannel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <typeinfo>

#include "runtime/Cancelled.h"
#include "runtime/IoThread.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/PairingDrivers.h"

namespace vellicor {
namespace {

using asio::ip::tcp;
using runtime::Awaitable;
using testing::await;
using SocketPtr = std::shared_ptr<tcp::socket>;
using namespace std::chrono_literals;

using testing::codeOf;
using testing::errorCode;

class LocalChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor = std::make_shared<tcp::acceptor>(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = acceptor->local_endpoint().port();
    }

    // The channels' operations run on the pairing thread and hand their results to `ctx`: every
    // channel is closed and the context run until nothing the test started is still under way,
    // so that no late result lands on a context that is gone.
    void TearDown() override {
        for (const auto& channel : channels) channel->cancel();
        EXPECT_TRUE(testing::settle(ctx, pairing.executor())) << "work of the test was still under way at its end";
    }

    Awaitable<std::shared_ptr<LocalChannel>> connectTo(std::string host, std::uint16_t to,
                                                       std::chrono::nanoseconds timeout = 5s) {
        return LocalChannel::connect(pairing.executor(), std::move(host), to, timeout);
    }

    std::shared_ptr<LocalChannel> connect(std::string host) {
        auto channel = await(ctx, connectTo(std::move(host), port));
        channels.push_back(channel);
        return channel;
    }

    // A connected pair: our channel and the raw peer socket.
    std::pair<std::shared_ptr<LocalChannel>, SocketPtr> connectPair() {
        auto channel = connect("127.0.0.1");
        auto peer = std::make_shared<tcp::socket>(acceptor->accept());
        return {channel, peer};
    }

    asio::io_context ctx;
    runtime::IoThread pairing;  // the pairing I/O thread, gone before `ctx`
    std::shared_ptr<tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::vector<std::shared_ptr<LocalChannel>> channels;
};

Awaitable<void> writeAll(SocketPtr socket, Bytes bytes) {
    co_await asio::async_write(*socket, asio::buffer(bytes), asio::use_awaitable);
}

// True once the peer sees its connection end (end of stream or reset); data is discarded.
Awaitable<bool> seesClose(SocketPtr socket) {
    std::array<char, 256> buffer;
    for (;;) {
        boost::system::error_code ec;
        co_await socket->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return true;
    }
}

Awaitable<Bytes> readExactly(SocketPtr socket, std::size_t count) {
    Bytes bytes(count);
    co_await asio::async_read(*socket, asio::buffer(bytes), asio::use_awaitable);
    co_return bytes;
}

Awaitable<Bytes> readFrameOf(std::shared_ptr<LocalChannel> channel) { co_return co_await channel->readFrame(); }

Awaitable<std::optional<Bytes>> readFrameWithin(std::shared_ptr<LocalChannel> channel, std::chrono::nanoseconds limit) {
    co_return co_await channel->readFrame(limit);
}

Awaitable<Bytes> readCount(std::shared_ptr<LocalChannel> channel, std::size_t count) {
    co_return co_await channel->read(count);
}

Awaitable<void> sendFrame(std::shared_ptr<LocalChannel> channel, Bytes frame) { co_await channel->send(frame); }

Awaitable<void> pause(std::chrono::milliseconds d) { co_await runtime::sleep(d); }

TEST_F(LocalChannelTest, SendsAndReadsFramesBothWays) {
    auto [channel, peer] = connectPair();
    const Bytes key(16, 1);
    const Bytes frame = LocalSeal::seal(bytesOf(R"({"v":1})"), key, "id", LocalSeal::kOpen);
    await(ctx, sendFrame(channel, frame));
    EXPECT_EQ(await(ctx, readExactly(peer, frame.size())), frame);

    await(ctx, writeAll(peer, frame));
    const Bytes body = await(ctx, readFrameOf(channel));
    EXPECT_EQ(LocalSeal::openBody(body, key, "id", LocalSeal::kOpen), bytesOf(R"({"v":1})"));
    ASSERT_TRUE(channel->localEndpoint());
    EXPECT_EQ(channel->localEndpoint()->address().to_string(), "127.0.0.1");
}

TEST_F(LocalChannelTest, ReadingZeroBytesNeedsNoNetwork) {
    auto [channel, peer] = connectPair();
    EXPECT_TRUE(await(ctx, readCount(channel, 0)).empty());
    channel->cancel();
    EXPECT_TRUE(await(ctx, readCount(channel, 0)).empty());
}

TEST_F(LocalChannelTest, ShortHeaderIsConnectionClosed) {
    auto [channel, peer] = connectPair();
    await(ctx, writeAll(peer, Bytes{0, 0}));
    peer->close();
    EXPECT_EQ(codeOf(ctx, readFrameOf(channel)), "connection_closed");
}

TEST_F(LocalChannelTest, OversizedHeaderFailsBeforeTheBody) {
    auto [channel, peer] = connectPair();
    // 20000 announced and nothing more sent: reading the body would hang.
    await(ctx, writeAll(peer, Bytes{0x00, 0x00, 0x4E, 0x20}));
    EXPECT_EQ(codeOf(ctx, readFrameOf(channel)), "frame_too_long");
}

TEST_F(LocalChannelTest, ShortBodyIsConnectionClosed) {
    auto [channel, peer] = connectPair();
    await(ctx, writeAll(peer, Bytes{0x00, 0x00, 0x00, 0x20, 1, 2, 3}));
    peer->shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(codeOf(ctx, readFrameOf(channel)), "connection_closed");
}

TEST_F(LocalChannelTest, ReadWithinFromASilentPeerGivesNothingAndCancelsTheConnection) {
    auto [channel, peer] = connectPair();
    EXPECT_EQ(await(ctx, readFrameWithin(channel, 100ms)), std::nullopt);
    EXPECT_TRUE(await(ctx, seesClose(peer)));
    EXPECT_EQ(codeOf(ctx, readFrameOf(channel)), "connection_closed");
}

TEST_F(LocalChannelTest, ReadWithinFromAClosingPeerThrowsAtOnce) {
    auto [channel, peer] = connectPair();
    peer->close();
    // The time limit is far away; the close is reported, not the time-out.
    EXPECT_EQ(codeOf(ctx, readFrameWithin(channel, 60s)), "connection_closed");
}

TEST_F(LocalChannelTest, ReadWithinReturnsAFrameThatArrivesInTime) {
    auto [channel, peer] = connectPair();
    const Bytes frame = LocalSeal::seal(bytesOf("{}"), Bytes(16, 2), "id", LocalSeal::kTaken);
    await(ctx, writeAll(peer, frame));
    const auto body = await(ctx, readFrameWithin(channel, 60s));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), frame.size() - 4);
    // The cancelled timer leaves the connection usable.
    await(ctx, writeAll(peer, frame));
    EXPECT_EQ(await(ctx, readFrameOf(channel)).size(), frame.size() - 4);
}

TEST_F(LocalChannelTest, DeadlineCancelsTheConnection) {
    auto [channel, peer] = connectPair();
    auto deadline = channel->deadline(50ms);
    EXPECT_TRUE(await(ctx, seesClose(peer)));
    EXPECT_EQ(codeOf(ctx, readFrameOf(channel)), "connection_closed");
}

TEST_F(LocalChannelTest, CancelledDeadlineLeavesTheConnectionAlone) {
    auto [channel, peer] = connectPair();
    auto deadline = channel->deadline(50ms);
    deadline.cancel();
    await(ctx, pause(std::chrono::milliseconds(200)));  // well past the deadline
    const Bytes frame = LocalSeal::seal(bytesOf("{}"), Bytes(16, 2), "id", LocalSeal::kTaken);
    await(ctx, writeAll(peer, frame));
    EXPECT_EQ(await(ctx, readFrameOf(channel)).size(), frame.size() - 4);
}

TEST_F(LocalChannelTest, CancelEndsAPendingRead) {
    auto [channel, peer] = connectPair();
    auto reading = runtime::Task<Bytes>::spawn(ctx.get_executor(), readFrameOf(channel));
    channel->cancel();
    EXPECT_EQ(codeOf(ctx, reading.value()), "connection_closed");
    EXPECT_EQ(codeOf(ctx, sendFrame(channel, Bytes{1, 2, 3})), "connection_closed");
}

TEST_F(LocalChannelTest, CancellingTheWaitingTaskAbortsTheRead) {
    auto [channel, peer] = connectPair();
    auto reading = runtime::Task<Bytes>::spawn(ctx.get_executor(), readFrameOf(channel));
    testing::pollReady(ctx);
    reading.cancel();
    EXPECT_EQ(codeOf(ctx, reading.value()), "cancelled");
}

TEST_F(LocalChannelTest, ConnectToAClosedPortIsRefusedAtOnce) {
    const auto closedPort = port;
    acceptor->close();
    // The time-out is a minute away: the refusal itself ends the attempt.
    EXPECT_EQ(codeOf(ctx, connectTo("127.0.0.1", closedPort, 60s)), "unreachable_same_wifi");
}

TEST_F(LocalChannelTest, ConnectTimesOutWhenNobodyAnswers) {
    // A listener whose accept queue is full drops new handshakes, so the connect hangs.
    tcp::acceptor full(ctx);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    full.listen(0);
    const auto fullPort = full.local_endpoint().port();
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    const tcp::endpoint target(asio::ip::make_address("127.0.0.1"), fullPort);
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<tcp::socket>(ctx);
        s->open(tcp::v4());
        s->native_non_blocking(true);
        // Started and left pending; the kernel completes what the queue takes.
        (void)::connect(s->native_handle(), target.data(), static_cast<socklen_t>(target.size()));
        fillers.push_back(std::move(s));
    }
    EXPECT_EQ(codeOf(ctx, connectTo("127.0.0.1", fullPort, 300ms)), "unreachable_same_wifi");
}

TEST_F(LocalChannelTest, PortZeroIsQrInvalid) { EXPECT_EQ(codeOf(ctx, connectTo("127.0.0.1", 0)), "qr_invalid"); }

TEST_F(LocalChannelTest, HostNamesAreResolved) {
    auto channel = connect("localhost");
    EXPECT_TRUE(channel->remoteEndpoint().has_value());
}

TEST(LocalNetworkErrorTest, MapsRefusalsOfLocalNetworkAccess) {
    using boost::system::errc::make_error_code;
    namespace errc = boost::system::errc;
    EXPECT_EQ(localNetworkError(make_error_code(errc::operation_not_permitted)).code(), "local_network_denied");
    EXPECT_EQ(localNetworkError(make_error_code(errc::permission_denied)).code(), "local_network_denied");
    for (auto e : {errc::connection_refused, errc::network_unreachable, errc::host_unreachable, errc::timed_out,
                   errc::connection_reset, errc::address_not_available}) {
        EXPECT_EQ(localNetworkError(make_error_code(e)).code(), "unreachable_same_wifi");
    }
    EXPECT_EQ(localNetworkError(asio::error::host_not_found).code(), "unreachable_same_wifi");
}

}  // namespace
}  // namespace vellicor
