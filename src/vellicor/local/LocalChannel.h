#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Asio.h"
#include "runtime/Task.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

// Maps a failure of the network layer to the pairing codes: a refusal of local network access
// (EPERM or EACCES from the kernel, as a firewall or a sandbox reports it) is
// "local_network_denied"; anything else (refused, unreachable, no route, reset) is
// "unreachable_same_wifi".
VellicorError localNetworkError(const boost::system::error_code& error);

// One TCP connection of the pairing protocol, seen from either end: the pairing server wraps
// each admitted connection in one, and the reading side opens one with `connect`. It moves
// whole frames and turns network failures into the pairing codes.
//
// Every operation on the socket runs on the connection's strand (the server's strand for
// inbound connections, a strand of its own for outbound ones), whatever executor the caller
// awaits on, so `cancel()` may be called from any thread at any time. A channel expects one reader and one
// writer at a time. Cancelling the awaiting coroutine aborts the pending operation with
// `runtime::Cancelled`; the connection itself stays as it is.
//
// The last reference going away closes the connection; callers that are done with a
// connection still cancel it themselves, so that the close does not wait for a straggling
// reference.
class LocalChannel : public std::enable_shared_from_this<LocalChannel> {
public:
    using Socket = asio::ip::tcp::socket;

    // Takes over an established connection. The socket's executor must be a strand.
    explicit LocalChannel(Socket socket);
    LocalChannel(const LocalChannel&) = delete;
    LocalChannel& operator=(const LocalChannel&) = delete;

    // Opens a connection to a numeric address (a host name is resolved) and port; the
    // connection lives on a strand of its own on `io`, the pairing I/O context. "qr_invalid"
    // for port 0, before the network is touched; "unreachable_same_wifi" when nothing answers
    // within `timeout` or the peer refuses; "local_network_denied" when the system refuses local
    // network access. A failed connect leaves nothing open.
    static runtime::Awaitable<std::shared_ptr<LocalChannel>> connect(runtime::Executor io, std::string host,
                                                                     std::uint16_t port,
                                                                     std::chrono::nanoseconds timeout);

    // Sends one prepared frame; "connection_closed" on any send error.
    runtime::Awaitable<void> send(Bytes frame);

    // Exactly `count` bytes; 0 returns at once. "connection_closed" when fewer arrive.
    runtime::Awaitable<Bytes> read(std::size_t count);

    // One frame's body, still sealed. "frame_too_long" from the header alone, before the body
    // is read or allocated; "connection_closed" on a short read.
    runtime::Awaitable<Bytes> readFrame();

    // The same within `limit`: none when the time ran out, and the connection is then
    // cancelled; a read error that came first is thrown.
    runtime::Awaitable<std::optional<Bytes>> readFrame(std::chrono::nanoseconds limit);

    // A task that cancels the connection after `after`, unless the task is cancelled first.
    runtime::Task<void> deadline(std::chrono::nanoseconds after);

    // Closes the connection; pending and later reads and sends fail with "connection_closed".
    void cancel();

    // Where this connection arrived on this device, and the peer; fixed at construction.
    const std::optional<asio::ip::tcp::endpoint>& localEndpoint() const { return local_; }
    const std::optional<asio::ip::tcp::endpoint>& remoteEndpoint() const { return remote_; }

private:
    static runtime::Awaitable<std::shared_ptr<LocalChannel>> connectOn(std::string host, std::uint16_t port);
    static runtime::Awaitable<void> sendOn(std::shared_ptr<LocalChannel> self, Bytes frame);
    static runtime::Awaitable<Bytes> readOn(std::shared_ptr<LocalChannel> self, std::size_t count);

    runtime::Executor strand_;
    Socket socket_;
    std::optional<asio::ip::tcp::endpoint> local_;
    std::optional<asio::ip::tcp::endpoint> remote_;
};

}  // namespace vellicor
