/*
 * A TCP channel for local pairing. connect resolves and connects under a time-out, and each
 * channel runs its sends, reads and closing on strand_, so socket operations never overlap. Reads
 * are exact-length: readFrame reads a 4-byte header, asks LocalSeal for the body length and reads
 * that many bytes. A timed-out frame read, or a deadline that fires, closes the socket through
 * cancel, and pending operations then fail. Errors map as follows: permission errors on connect
 * give "local_network_denied", other connect failures "unreachable_same_wifi", and I/O failures
 * "connection_closed". An aborted operation of a cancelled task gives runtime::Cancelled.
 */
#include "vellicor/local/LocalChannel.h"

#include <cerrno>
#include <vector>

#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "runtime/Timeout.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/NumericAddress.h"

namespace vellicor {

namespace {

using asio::ip::tcp;

bool aborted(const boost::system::error_code& ec) { return ec == asio::error::operation_aborted; }

}  // namespace

VellicorError localNetworkError(const boost::system::error_code& error) {
    // Only operation-not-permitted and permission-denied count as a denied local network; every
    // other code reads as unreachable.
    if (error == boost::system::errc::operation_not_permitted || error == boost::system::errc::permission_denied) {
        return VellicorError("local_network_denied");
    }
    return VellicorError("unreachable_same_wifi");
}

// The strand is built on the socket's own executor. Endpoints are read once here, and one that
// cannot be read is simply left unset.
LocalChannel::LocalChannel(Socket socket) : strand_(socket.get_executor()), socket_(std::move(socket)) {
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    if (!ec) local_ = local;
    ec.clear();
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) remote_ = remote;
}

runtime::Awaitable<std::shared_ptr<LocalChannel>> LocalChannel::connect(runtime::Executor io, std::string host,
                                                                        std::uint16_t port,
                                                                        std::chrono::nanoseconds timeout) {
    // Port 0 is rejected as a bad QR before any network work starts.
    if (port == 0) throw VellicorError("qr_invalid");
    // Whichever comes first, the connection's own end or the time-out, decides; the time-out
    // never disturbs a connection that was ready in time.
    auto attempt = runtime::runOn(asio::make_strand(io), connectOn(std::move(host), port));
    auto channel = co_await runtime::withTimeout(std::move(attempt), timeout);
    // An empty result means the time-out won; it is reported like any other failure to reach the
    // host.
    if (!channel) throw VellicorError("unreachable_same_wifi");
    co_return std::move(*channel);
}

runtime::Awaitable<std::shared_ptr<LocalChannel>> LocalChannel::connectOn(std::string host, std::uint16_t port) {
    // A task cancelled before it starts gives up without creating a socket.
    const bool early = co_await runtime::isCancelled();
    if (early) throw runtime::Cancelled();
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    boost::system::error_code error;
    try {
        std::vector<tcp::endpoint> endpoints;
        // A numeric host skips the resolver; numeric_service applies because the port is passed as
        // digits.
        if (auto numeric = parseNumericAddress(host)) {
            endpoints.emplace_back(*numeric, port);
        } else {
            tcp::resolver resolver(executor);
            auto results = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                           asio::use_awaitable);
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        }
        // A name lookup does not hear of a cancellation; the connect must not start after one.
        const bool gaveUp = co_await runtime::isCancelled();
        if (gaveUp) throw runtime::Cancelled();
        co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        error = e.code();
    }
    // The socket moves into a shared channel, since send and read rely on shared_from_this.
    if (!error) co_return std::make_shared<LocalChannel>(std::move(socket));

    boost::system::error_code ignored;
    // The failed socket is closed before the error is thrown.
    socket.close(ignored);
    const bool cancelled = co_await runtime::isCancelled();
    // An abort counts as cancellation only when this task was cancelled; an abort from elsewhere
    // maps to a network error.
    if (aborted(error) && cancelled) throw runtime::Cancelled();
    throw localNetworkError(error);
}

runtime::Awaitable<void> LocalChannel::send(Bytes frame) {
    // The shared pointer keeps the channel alive while the write runs on strand_.
    auto op = runtime::runOn(strand_, sendOn(shared_from_this(), std::move(frame)));
    co_await std::move(op);
}

runtime::Awaitable<void> LocalChannel::sendOn(std::shared_ptr<LocalChannel> self, Bytes frame) {
    const bool early = co_await runtime::isCancelled();
    if (early) throw runtime::Cancelled();
    boost::system::error_code error;
    try {
        co_await asio::async_write(self->socket_, asio::buffer(frame), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        error = e.code();
    }
    if (!error) co_return;
    const bool cancelled = co_await runtime::isCancelled();
    if (aborted(error) && cancelled) throw runtime::Cancelled();
    throw VellicorError("connection_closed");
}

runtime::Awaitable<Bytes> LocalChannel::read(std::size_t count) {
    // A zero-length read returns at once without touching the strand or the socket.
    if (count == 0) co_return Bytes{};
    auto op = runtime::runOn(strand_, readOn(shared_from_this(), count));
    co_return co_await std::move(op);
}

runtime::Awaitable<Bytes> LocalChannel::readOn(std::shared_ptr<LocalChannel> self, std::size_t count) {
    const bool early = co_await runtime::isCancelled();
    if (early) throw runtime::Cancelled();
    Bytes buffer(count);
    boost::system::error_code error;
    std::size_t got = 0;
    try {
        got = co_await asio::async_read(self->socket_, asio::buffer(buffer), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        error = e.code();
    }
    // A short read fails too: a peer that closes after 2 of 4 header bytes gives
    // "connection_closed".
    if (!error && got == count) co_return buffer;
    const bool cancelled = co_await runtime::isCancelled();
    if (aborted(error) && cancelled) throw runtime::Cancelled();
    throw VellicorError("connection_closed");
}

runtime::Awaitable<Bytes> LocalChannel::readFrame() {
    auto header = co_await read(4);
    const std::size_t length = LocalSeal::bodyLength(header);
    co_return co_await read(length);
}

runtime::Awaitable<std::optional<Bytes>> LocalChannel::readFrame(std::chrono::nanoseconds limit) {
    auto reading = readFrame();
    auto body = co_await runtime::withTimeout(std::move(reading), limit);
    // A frame cut off by the time limit leaves the stream in no state to read on.
    if (!body) cancel();
    co_return body;
}

runtime::Task<void> LocalChannel::deadline(std::chrono::nanoseconds after) {
    // A weak pointer keeps a pending deadline from holding the channel alive; if the channel is
    // gone when the deadline fires, nothing happens.
    std::weak_ptr<LocalChannel> weak = weak_from_this();
    auto cut = [weak] {
        if (auto self = weak.lock()) self->cancel();
    };
    return runtime::Task<void>::spawn(strand_, runtime::afterDelay(after, std::move(cut)));
}

void LocalChannel::cancel() {
    // Posted to strand_ so that shutdown and close never run at the same time as a strand-bound
    // read or write. Errors are ignored because the socket may already be closed, and the captured
    // pointer keeps the channel alive until this runs.
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
    });
}

}  // namespace vellicor
