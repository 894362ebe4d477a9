#include "vellicor/local/LocalChannel.h"

#include <cerrno>
#include <vector>

#include "runtime/Cancelled.h"
#include "runtime/Sleep.h"
#include "vellicor/local/Flag.h"
#include "vellicor/local/LocalIo.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/NumericAddress.h"
#include "vellicor/local/Once.h"

namespace vellicor {

namespace {

using asio::ip::tcp;

bool aborted(const boost::system::error_code& ec) { return ec == asio::error::operation_aborted; }

}  // namespace

VellicorError localNetworkError(const boost::system::error_code& error) {
    if (error == boost::system::errc::operation_not_permitted || error == boost::system::errc::permission_denied) {
        return VellicorError("local_network_denied");
    }
    return VellicorError("unreachable_same_wifi");
}

LocalChannel::LocalChannel(Socket socket) : strand_(socket.get_executor()), socket_(std::move(socket)) {
    boost::system::error_code ec;
    auto local = socket_.local_endpoint(ec);
    if (!ec) local_ = local;
    ec.clear();
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) remote_ = remote;
}

runtime::Executor LocalChannel::queue() {
    static const runtime::Executor strand = LocalIo::newStrand();
    return strand;
}

runtime::Awaitable<std::shared_ptr<LocalChannel>> LocalChannel::connect(std::string host, std::uint16_t port,
                                                                        double timeout) {
    if (port == 0) throw VellicorError("qr_invalid");
    auto op = LocalIo::onStrand(queue(), connectOn(std::move(host), port, timeout));
    co_return co_await std::move(op);
}

runtime::Awaitable<std::shared_ptr<LocalChannel>> LocalChannel::connectOn(std::string host, std::uint16_t port,
                                                                          double timeout) {
    const bool early = co_await runtime::isCancelled();
    if (early) throw runtime::Cancelled();
    auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<tcp::socket>(executor);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    auto once = std::make_shared<Once>();

    // Whichever comes first, the connection's own end or the time-out, decides; the time-out
    // never disturbs a connection that was ready in time.
    auto timer = std::make_shared<asio::steady_timer>(executor, LocalIo::duration(timeout));
    timer->async_wait([socket, resolver, once](const boost::system::error_code& ec) {
        if (ec || !once->first()) return;
        boost::system::error_code ignored;
        resolver->cancel();
        socket->close(ignored);
    });

    boost::system::error_code error;
    try {
        std::vector<tcp::endpoint> endpoints;
        if (auto numeric = parseNumericAddress(host)) {
            endpoints.emplace_back(*numeric, port);
        } else {
            auto results = co_await resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                            asio::use_awaitable);
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        }
        co_await asio::async_connect(*socket, endpoints, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        error = e.code();
    }
    const bool first = once->first();
    timer->cancel();
    if (!error && first) co_return std::make_shared<LocalChannel>(std::move(*socket));

    boost::system::error_code ignored;
    socket->close(ignored);
    if (!first) throw VellicorError("unreachable_same_wifi");  // the time-out came first
    const bool cancelled = co_await runtime::isCancelled();
    if (aborted(error) && cancelled) throw runtime::Cancelled();
    throw localNetworkError(error);
}

runtime::Awaitable<void> LocalChannel::send(Bytes frame) {
    auto op = LocalIo::onStrand(strand_, sendOn(shared_from_this(), std::move(frame)));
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
    if (count == 0) co_return Bytes{};
    auto op = LocalIo::onStrand(strand_, readOn(shared_from_this(), count));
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

runtime::Awaitable<std::optional<Bytes>> LocalChannel::readFrame(double seconds) {
    auto fired = std::make_shared<Flag>();
    auto timer = runtime::Task<void>::spawn(strand_, timeoutBody(weak_from_this(), fired, LocalIo::duration(seconds)));
    std::optional<Bytes> body;
    std::exception_ptr error;
    try {
        body = co_await readFrame();
    } catch (...) {
        error = std::current_exception();
    }
    timer.cancel();
    if (body) co_return body;
    if (fired->isOn()) co_return std::nullopt;
    std::rethrow_exception(error);
}

runtime::Awaitable<void> LocalChannel::timeoutBody(std::weak_ptr<LocalChannel> weak, std::shared_ptr<Flag> fired,
                                                   std::chrono::nanoseconds after) {
    bool cancelled = false;
    try {
        co_await runtime::sleep(after);
    } catch (const runtime::Cancelled&) {
        cancelled = true;
    }
    // A cancel that raced with the end of the sleep still wins: the read finished first.
    if (cancelled) co_return;
    const bool late = co_await runtime::isCancelled();
    if (late) co_return;
    fired->set();
    if (auto self = weak.lock()) self->cancel();
}

runtime::Task<void> LocalChannel::deadline(double seconds) {
    return runtime::Task<void>::spawn(strand_, deadlineBody(weak_from_this(), LocalIo::duration(seconds)));
}

runtime::Awaitable<void> LocalChannel::deadlineBody(std::weak_ptr<LocalChannel> weak, std::chrono::nanoseconds after) {
    bool cancelled = false;
    try {
        co_await runtime::sleep(after);
    } catch (const runtime::Cancelled&) {
        cancelled = true;
    }
    if (cancelled) co_return;
    const bool late = co_await runtime::isCancelled();
    if (late) co_return;
    if (auto self = weak.lock()) self->cancel();
}

void LocalChannel::cancel() {
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
    });
}

}  // namespace vellicor
