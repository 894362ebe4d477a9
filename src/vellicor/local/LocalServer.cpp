#include "vellicor/local/LocalServer.h"

#include <sys/socket.h>

#include <cerrno>

#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "runtime/Timeout.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/MessageJson.h"
#include "vellicor/local/NumericAddress.h"

namespace vellicor {

namespace {

using asio::ip::tcp;

// Thrown inside `serve` to drop a connection; never leaves it.
struct Dropped {};

void closeAcceptor(const std::shared_ptr<tcp::acceptor>& acceptor) {
    asio::post(acceptor->get_executor(), [acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
}

// Refuses new connections at once and resets those the system queued but nobody accepted yet,
// whatever thread this runs on: the end of the server is reported right after, and a reader who
// connects then must find the port closed rather than be taken into the queue until the strand
// gets round to the close. The descriptor itself is closed on the strand, where the accept waits
// (that accept ends with an error then). Only for a listener that is open and not closed
// elsewhere meanwhile: on a descriptor already given back the number may belong to another socket.
void stopListening(const std::shared_ptr<tcp::acceptor>& acceptor) {
    ::shutdown(acceptor->native_handle(), SHUT_RDWR);
    closeAcceptor(acceptor);
}

// Accept errors that concern one connection or a passing shortage; the listener goes on.
bool transientAcceptError(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_descriptors ||
           ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::no_memory ||
           ec == asio::error::connection_reset;
}

}  // namespace

std::shared_ptr<LocalServer> LocalServer::create(std::string id, Bytes key, LocalHello hello,
                                                 std::chrono::nanoseconds openWait, runtime::Executor io,
                                                 Listen listen) {
    // Encoded once: the same bytes are sealed for every reader that sends a valid open.
    Bytes encoded = hello.encode();
    return std::make_shared<LocalServer>(Token{}, std::move(id), std::move(key), std::move(encoded), openWait,
                                         asio::make_strand(io), std::move(listen));
}

LocalServer::LocalServer(Token, std::string id, Bytes key, Bytes hello, std::chrono::nanoseconds openWait,
                         runtime::Executor queue, Listen listen)
    : id_(std::move(id)),
      key_(std::move(key)),
      hello_(std::move(hello)),
      openWait_(openWait),
      queue_(std::move(queue)),
      listen_(std::move(listen)) {}

LocalServer::~LocalServer() {
    // Nobody can reach this server any more: stop listening rather than leave a port open.
    for (const auto& acceptor : listeners_) closeAcceptor(acceptor);
}

void LocalServer::setOnClose(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    onClose_ = std::move(hook);
}

void LocalServer::setBeforeDeliver(std::function<runtime::Awaitable<void>()> hook) {
    std::lock_guard guard(lock_);
    beforeDeliver_ = std::move(hook);
}

// ---- addresses ---------------------------------------------------------------------------

std::optional<std::string> LocalServer::canonical(const std::string& text) {
    const std::string plain = text.substr(0, text.find('%'));
    auto parsed = parseNumericAddress(plain);
    if (!parsed) return std::nullopt;
    return canonical(*parsed);
}

std::optional<std::string> LocalServer::canonical(const asio::ip::address& host) {
    if (host.is_v4()) return host.to_v4().to_string();
    auto v6 = host.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    v6.scope_id(0);
    return v6.to_string();
}

// ---- starting ----------------------------------------------------------------------------

runtime::Awaitable<LocalServer::Started> LocalServer::start(std::vector<std::string> addresses,
                                                            std::chrono::nanoseconds lifetime) {
    if (addresses.empty()) throw VellicorError("unreachable_same_wifi");
    {
        std::lock_guard guard(lock_);
        allowed_.clear();
        for (const auto& a : addresses) {
            if (auto c = canonical(a)) allowed_.insert(*c);
        }
    }

    auto self = shared_from_this();
    std::shared_ptr<Acceptor> acceptor;
    std::exception_ptr failure;
    try {
        auto listening = runtime::runOn(queue_, listenOn(self));
        acceptor = co_await std::move(listening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        finish(VellicorError("unreachable_same_wifi"), false);
        std::rethrow_exception(failure);
    }

    boost::system::error_code ec;
    const auto port = acceptor->local_endpoint(ec).port();
    if (ec || port == 0) {
        closeAcceptor(acceptor);
        throw VellicorError("unreachable_same_wifi");
    }

    bool closedMeanwhile = false;
    {
        std::lock_guard guard(lock_);
        closedMeanwhile = closed_;
        if (!closedMeanwhile) listeners_.push_back(acceptor);
    }
    if (closedMeanwhile) {
        // Ended while the listener came up: it would otherwise stay open with nobody to close it.
        closeAcceptor(acceptor);
    } else {
        asio::co_spawn(queue_, acceptLoop(weak_from_this(), acceptor), asio::detached);
    }
    // Never cancelled: on a server that closed meanwhile, the end it brings is only recorded.
    std::weak_ptr<LocalServer> weak = weak_from_this();
    auto expire = [weak] {
        if (auto server = weak.lock()) server->finish(VellicorError("request_expired"), true);
    };
    asio::co_spawn(queue_, runtime::afterDelay(lifetime, std::move(expire)), asio::detached);
    co_return Started{port, std::move(addresses)};
}

void LocalServer::listenEverywhere(Acceptor& acceptor) {
    // One dual-stack socket takes IPv4 and IPv6 alike (IPv4 arrives as IPv4-mapped addresses).
    boost::system::error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), 0), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return;

    // IPv6 is switched off on this system: IPv4 alone.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ec.clear();
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw boost::system::system_error(ec);
}

runtime::Awaitable<std::shared_ptr<LocalServer::Acceptor>> LocalServer::listenOn(std::shared_ptr<LocalServer> self) {
    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<Acceptor>(executor);
    boost::system::error_code failure;
    try {
        self->listen_(*acceptor);
    } catch (const boost::system::system_error& e) {
        failure = e.code();
    }
    if (!failure) co_return acceptor;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    throw localNetworkError(failure);
}

runtime::Awaitable<void> LocalServer::acceptLoop(std::weak_ptr<LocalServer> weak, std::shared_ptr<Acceptor> acceptor) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket(acceptor->get_executor());
        try {
            socket = co_await acceptor->async_accept(asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            ec = e.code();
        }
        if (ec) {
            if (!acceptor->is_open() || !transientAcceptError(ec)) co_return;
            // Out of descriptors or buffers: give the system a moment instead of spinning.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
            boost::system::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        auto server = weak.lock();
        if (!server) co_return;  // the socket closes as it goes out of scope
        server->take(std::move(socket));
    }
}

// ---- connections -------------------------------------------------------------------------

void LocalServer::take(tcp::socket socket) {
    // An accepted connection is already established; what decides is where it arrived.
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;  // closed as `socket` goes out of scope
    const auto host = canonical(local.address());
    if (!host) return;
    bool allowed = false;
    {
        std::lock_guard guard(lock_);
        allowed = allowed_.count(*host) > 0;
    }
    if (!allowed) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    admit(std::make_shared<LocalChannel>(std::move(socket)));
}

void LocalServer::admit(std::shared_ptr<LocalChannel> channel) {
    bool refused = false;
    {
        std::lock_guard guard(lock_);
        refused = closed_ || channels_.size() >= kMaxChannels;
        if (!refused) channels_.emplace(channel.get(), channel);
    }
    if (refused) {
        channel->cancel();
        return;
    }
    asio::co_spawn(queue_, serve(shared_from_this(), channel), asio::detached);
}

runtime::Awaitable<void> LocalServer::serve(std::shared_ptr<LocalServer> self, std::shared_ptr<LocalChannel> channel) {
    auto deadline = channel->deadline(self->openWait_);
    std::optional<LocalReply> reply;
    try {
        const Bytes openBody = co_await channel->readFrame();
        const Bytes openText = LocalSeal::openBody(openBody, self->key_, self->id_, LocalSeal::kOpen);
        deadline.cancel();
        const auto open = LocalOpen::decode(openText);
        if (!open || open->v != 1) throw Dropped{};

        const Bytes hello = LocalSeal::seal(self->hello_, self->key_, self->id_, LocalSeal::kHello);
        co_await channel->send(hello);

        const Bytes replyBody = co_await channel->readFrame();
        const Bytes replyText = LocalSeal::openBody(replyBody, self->key_, self->id_, LocalSeal::kReply);
        reply = LocalReply::decode(replyText);
        if (!reply || reply->v != 1 || reply->id != self->id_) throw Dropped{};

        std::function<runtime::Awaitable<void>()> before;
        {
            std::lock_guard guard(self->lock_);
            before = self->beforeDeliver_;
        }
        if (before) {
            auto waiting = before();
            co_await std::move(waiting);
        }
    } catch (...) {
        reply.reset();
    }
    deadline.cancel();
    if (!reply) {
        self->drop(channel);
        co_return;
    }
    self->deliver(std::move(*reply), std::move(channel));
}

void LocalServer::drop(const std::shared_ptr<LocalChannel>& channel) {
    {
        std::lock_guard guard(lock_);
        channels_.erase(channel.get());
    }
    channel->cancel();
}

void LocalServer::deliver(LocalReply reply, std::shared_ptr<LocalChannel> channel) {
    std::optional<Waiter> waiter;
    LocalDelivery delivery{LocalDelivery::Connection{std::move(reply), channel}};
    bool won = false;
    {
        std::lock_guard guard(lock_);
        if (!closed_) {
            closed_ = true;
            outcome_ = delivery;
            waiter = takeWaiter();
            won = true;
        } else {
            channels_.erase(channel.get());
        }
    }
    if (!won) {
        // Another reply won, or the server ended: this one is dropped.
        channel->cancel();
        return;
    }
    shutdown(channel.get());
    if (waiter) waiter->result->setValue(std::move(delivery));
}

std::optional<LocalServer::Waiter> LocalServer::takeWaiter() {
    if (!waiter_) return std::nullopt;
    std::optional<Waiter> taken = std::move(waiter_);
    waiter_.reset();
    claimed_ = true;
    return taken;
}

void LocalServer::shutdown(const LocalChannel* except) {
    std::vector<std::shared_ptr<Acceptor>> listeners;
    std::vector<std::shared_ptr<LocalChannel>> channels;
    {
        std::lock_guard guard(lock_);
        listeners = listeners_;
        for (const auto& [key, channel] : channels_) {
            if (key != except) channels.push_back(channel);
        }
    }
    // Runs once per server (whoever closes it first), so each listener is still open here.
    for (const auto& acceptor : listeners) stopListening(acceptor);
    for (const auto& channel : channels) channel->cancel();
}

// ---- ending ------------------------------------------------------------------------------

void LocalServer::finish(VellicorError error, bool notify) {
    std::optional<Waiter> waiter;
    std::function<void()> onClose;
    bool closedNow = false;
    {
        std::lock_guard guard(lock_);
        const bool first = !ended_;
        if (!ended_) ended_ = error;
        if (!closed_) {
            closed_ = true;
            closedNow = true;
            outcome_ = error;
            waiter = takeWaiter();
        }
        // A reply was handed over but nobody has come for it: the owner still hears of the end,
        // or it would keep the request for a wait that may never come.
        const bool unclaimedReply = !claimed_ && outcome_ && std::holds_alternative<LocalDelivery>(*outcome_) &&
                                    std::get<LocalDelivery>(*outcome_).connection();
        if (notify && (closedNow || (first && unclaimedReply))) onClose = onClose_;
    }
    if (closedNow) shutdown(nullptr);
    if (waiter) waiter->result->setError(std::make_exception_ptr(error));
    if (onClose) onClose();
}

// ---- waiting -----------------------------------------------------------------------------

void LocalServer::registerWaiter(std::uint64_t token, const std::shared_ptr<Result>& result) {
    std::unique_lock guard(lock_);
    if (!claimed_ && !waiter_ && outcome_) {
        claimed_ = true;
        const Outcome outcome = *outcome_;
        guard.unlock();
        complete(*result, outcome);
        return;
    }
    if (claimed_ || waiter_ || (closed_ && !returning_)) {
        guard.unlock();
        result->setError(std::make_exception_ptr(VellicorError("request_gone")));
        return;
    }
    waiter_ = Waiter{token, result};
}

void LocalServer::cancelWaiter(std::uint64_t token) {
    std::unique_lock guard(lock_);
    if (!waiter_ || waiter_->token != token) return;  // already handed a result, which stands
    auto result = std::move(waiter_->result);
    waiter_.reset();
    guard.unlock();
    result->setError(std::make_exception_ptr(runtime::Cancelled()));
}

void LocalServer::complete(Result& result, const Outcome& outcome) {
    if (const auto* error = std::get_if<VellicorError>(&outcome)) {
        result.setError(std::make_exception_ptr(*error));
    } else {
        result.setValue(std::get<LocalDelivery>(outcome));
    }
}

runtime::Awaitable<LocalDelivery> LocalServer::firstDelivery() {
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled) throw runtime::Cancelled();
    const std::uint64_t token = ++nextToken_;
    auto result = Result::create();
    registerWaiter(token, result);
    // A cancelled waiter leaves only if the server has not handed it a result yet; that is
    // decided under the server's lock, not by the wait.
    std::weak_ptr<LocalServer> weak = weak_from_this();
    auto leave = [weak, token] {
        if (auto server = weak.lock()) server->cancelWaiter(token);
    };
    auto waiting = Result::await(std::move(result), std::move(leave));
    co_return co_await std::move(waiting);
}

// ---- return links ------------------------------------------------------------------------

LocalReply LocalServer::claimReturn(const Bytes& sealed) {
    Bytes text;
    try {
        text = LocalSeal::openBody(sealed, key_, id_, LocalSeal::kReply);
    } catch (const VellicorError&) {
        throw VellicorError("sealed_invalid");
    }
    auto object = messagejson::parseObject(text);
    if (!object) throw VellicorError("request_invalid");
    const auto v = object->find("v");
    const auto s = object->find("s");
    if (v == object->end() || !v->is_number_integer() || *v != 1 || s == object->end() || !s->is_string()) {
        throw VellicorError("request_invalid");
    }
    const auto id = object->find("id");
    if (id == object->end() || !id->is_string() || id->get<std::string>() != id_) throw VellicorError("request_gone");
    auto reply = LocalReply::decode(text);
    if (!reply) throw VellicorError("request_invalid");

    {
        std::lock_guard guard(lock_);
        if (closed_) throw VellicorError("request_gone");
        closed_ = true;
        returning_ = true;
    }
    shutdown(nullptr);
    return std::move(*reply);
}

void LocalServer::answerReturn(ReturnResult result) {
    std::optional<Waiter> waiter;
    LocalDelivery delivery{LocalDelivery::Returned{std::move(result)}};
    {
        std::lock_guard guard(lock_);
        outcome_ = delivery;
        waiter = takeWaiter();
    }
    if (waiter) waiter->result->setValue(std::move(delivery));
}

}  // namespace vellicor
