#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/SharedResult.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalDelivery.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOutcome.h"
#include "vellicor/local/LocalReply.h"

namespace vellicor {

class LocalChannel;

// The one-shot pairing server of one shown QR. It listens on every local address at a port the
// system picks, admits only connections that arrived at one of the addresses printed in the
// QR, runs open, hello and reply on each (at most 8 at once), and hands the first valid reply
// to its request, after which it closes every other connection and its listener. A reply can
// also come back inside a return link: the request claims it (`claimReturn`) and later hands in
// its result (`answerReturn`). The server ends at the latest when its lifetime runs out.
//
// A failure on one connection is silent: only that connection is dropped.
//
// Thread-safe. The socket work runs on the server's strand; the lock guards the state below
// and is held only for short decisions, never while a socket is touched, a wait is resumed or
// a hook runs. Dropping the last reference closes the listener.
class LocalServer : public std::enable_shared_from_this<LocalServer> {
public:
    static constexpr std::size_t kMaxChannels = 8;

    struct Started {
        std::uint16_t port = 0;
        std::vector<std::string> bound;  // the address list exactly as passed to `start`
    };

    using ReturnResult = std::variant<LocalOutcome, std::exception_ptr>;
    using Acceptor = asio::ip::tcp::acceptor;

    // Opens, binds and starts listening on a closed acceptor, or throws the system's error
    // (boost::system::system_error). The default takes every local IPv4 and IPv6 address at a
    // port the system picks; another one lets a refusal by the system be shown.
    using Listen = std::function<void(Acceptor&)>;
    static void listenEverywhere(Acceptor& acceptor);

    // `openWait`: how long a new connection may take to deliver a valid open. `io`: the pairing
    // I/O context; the server's sockets and timers run on a strand of their own on it. Starts
    // nothing. "bad_request" when `hello` cannot be written (a text that is not UTF-8).
    static std::shared_ptr<LocalServer> create(std::string id, Bytes key, LocalHello hello,
                                               std::chrono::nanoseconds openWait, runtime::Executor io,
                                               Listen listen = listenEverywhere);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    const std::string& id() const { return id_; }

    // Listens and arms the lifetime. "unreachable_same_wifi" for an empty address list
    // (nothing started, the server not ended); a listening failure ends the server without
    // notification and is thrown ("local_network_denied" when the system refuses local network
    // access, else "unreachable_same_wifi").
    runtime::Awaitable<Started> start(std::vector<std::string> addresses, std::chrono::nanoseconds lifetime);

    // The server's first delivery; only one caller ever receives it. "request_gone" for a
    // second waiter or after the result was claimed; the end error once when the server ended
    // first; `runtime::Cancelled` when the waiting coroutine is cancelled (a later call may wait
    // again).
    runtime::Awaitable<LocalDelivery> firstDelivery();

    // Opens and reads a reply from a return link and closes the server to other readers.
    // "sealed_invalid", "request_invalid" or "request_gone" (another request's id, or the
    // server already closed).
    LocalReply claimReturn(const Bytes& sealed);

    // Stores the judged result of a claimed return and wakes the waiter with it.
    void answerReturn(ReturnResult result);

    // Ends the server: the waiter gets `error`, everything is closed, and with `notify` the
    // close hook runs. On a server that already closed only the first end error is recorded,
    // and the first end with `notify` still runs the hook while a reply waits unclaimed.
    void finish(VellicorError error, bool notify);

    // Run after the server has been ended with notification; from any thread.
    void setOnClose(std::function<void()> hook);
    // Awaited after a reply has passed the checks and before it is delivered.
    void setBeforeDeliver(std::function<runtime::Awaitable<void>()> hook);

    // Runs `f(ended)` under the server's lock, so that a caller can hand over a result as one
    // step with respect to the server's end. `f` must not call back into this server.
    template <class F>
    decltype(auto) withEnded(F&& f) {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(std::as_const(ended_));
    }

    // The canonical text of a numeric address: a zone suffix dropped, IPv4 in dotted decimal
    // (an IPv4-mapped IPv6 address too), other IPv6 in compressed lower-case form. None for
    // host names and anything else. The QR's addresses and the local endpoints of arriving
    // connections compare equal through it.
    static std::optional<std::string> canonical(const std::string& text);
    static std::optional<std::string> canonical(const asio::ip::address& host);

    // Called by `create` only (public for make_shared).
    struct Token {};
    LocalServer(Token, std::string id, Bytes key, Bytes hello, std::chrono::nanoseconds openWait,
                runtime::Executor queue, Listen listen);

private:
    using Result = runtime::SharedResult<LocalDelivery>;
    struct Waiter {
        std::uint64_t token;
        std::shared_ptr<Result> result;
    };
    using Outcome = std::variant<LocalDelivery, VellicorError>;

    static runtime::Awaitable<std::shared_ptr<Acceptor>> listenOn(std::shared_ptr<LocalServer> self);
    static runtime::Awaitable<void> acceptLoop(std::weak_ptr<LocalServer> weak, std::shared_ptr<Acceptor> acceptor);
    static runtime::Awaitable<void> serve(std::shared_ptr<LocalServer> self, std::shared_ptr<LocalChannel> channel);

    void take(asio::ip::tcp::socket socket);
    void admit(std::shared_ptr<LocalChannel> channel);
    void deliver(LocalReply reply, std::shared_ptr<LocalChannel> channel);
    std::optional<Waiter> takeWaiter();  // under the lock
    void shutdown(const LocalChannel* except);
    void drop(const std::shared_ptr<LocalChannel>& channel);

    void registerWaiter(std::uint64_t token, const std::shared_ptr<Result>& result);
    void cancelWaiter(std::uint64_t token);
    static void complete(Result& result, const Outcome& outcome);

    const std::string id_;
    const Bytes key_;
    const Bytes hello_;
    const std::chrono::nanoseconds openWait_;
    const runtime::Executor queue_;
    const Listen listen_;

    std::mutex lock_;
    std::vector<std::shared_ptr<Acceptor>> listeners_;
    std::set<std::string> allowed_;
    std::map<const LocalChannel*, std::shared_ptr<LocalChannel>> channels_;
    std::optional<Outcome> outcome_;
    std::optional<Waiter> waiter_;
    bool claimed_ = false;
    bool returning_ = false;
    bool closed_ = false;
    std::optional<VellicorError> ended_;
    std::function<void()> onClose_;
    std::function<runtime::Awaitable<void>()> beforeDeliver_;

    std::atomic<std::uint64_t> nextToken_{0};
};

}  // namespace vellicor
